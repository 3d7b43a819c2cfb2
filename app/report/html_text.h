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

// Standard base64 (RFC 4648 alphabet, "=" padding).
std::string base64(std::string_view bytes);

// A file or card size: "0 KB"; below 1 MiB whole KiB, at least 1; below
// 1 GiB whole MiB; else GiB with one decimal. Rounded to the nearest, ties
// to even, on the exact value.
std::string size_text(std::uint64_t bytes);

// Bytes as GiB with one decimal ("0.0"), rounded the same way.
std::string gib_text(std::uint64_t bytes);

}  // namespace offload_app::report
