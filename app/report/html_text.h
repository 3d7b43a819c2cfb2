// Text pieces of the report page: escaping, the embedded fonts' encoding and
// the size figures.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace offload_app::report {

// "&" to "&amp;" first, then "<", ">" and the double quote; nothing else
// changes (an apostrophe passes: values only ever stand in element content
// or double-quoted attributes).
std::string esc(std::string_view text);

// Outside text (a name, a path, a note) as the page shows it: escaped with
// esc, each bidirectional control (U+061C, U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069) written visibly as "<U+XXXX>" in a "ctl" span,
// and the whole isolated in a <bdi>, so a name always reads in the order
// its characters are stored and never reorders the text around it. Takes
// UTF-8; empty text stays empty.
std::string outside_text(std::string_view utf8);

// Standard base64 (RFC 4648 alphabet, "=" padding).
std::string base64(std::string_view bytes);

// A file or card size: "0 KB"; below 1 MiB whole KiB, at least 1; below
// 1 GiB whole MiB; else GiB with one decimal. Rounded to the nearest, ties
// to even, on the exact value.
std::string size_text(std::uint64_t bytes);

// Bytes as GiB with one decimal ("0.0"), rounded the same way.
std::string gib_text(std::uint64_t bytes);

}  // namespace offload_app::report
