// The entries of an ASC MHL hash list as the offload run writes it: each
// file's name relative to the card folder and its XXH3-128 value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/hash.h"

namespace offload_core::reverify {

struct ManifestEntry {
  std::string name;                   // "/" separators, XML escapes undone
  std::optional<velk::Hash128> hash;  // none when the hash text is not a 128-bit hex number
};

struct ManifestEntries {
  std::vector<ManifestEntry> entries;  // in hash-list order
  // False when the text ends inside an entry (a "<path" without its name,
  // "</path>" or hash element) or lacks the closing "</hashlist>" after the
  // last entry: the list was cut short or damaged and may not name every file.
  bool complete = false;
};

// Reads every "<path>name</path>" and the nearest "<xxh128>" or "<xxh3>"
// element after it. Hash text is trimmed and read as hexadecimal (either
// case, an optional leading "+", at most 128 bits).
ManifestEntries parse_manifest(std::string_view text);

// The name with "&#9;", "&#10;", "&#13;", "&lt;", "&gt;", "&quot;",
// "&apos;" and then "&amp;" undone.
std::string unescape_name(std::string_view escaped);

// A hash text as the hash list holds it; none for empty text, a bare sign,
// a character that is not a hex digit, or a value above 128 bits.
std::optional<velk::Hash128> parse_hash_value(std::string_view text);

}  // namespace offload_core::reverify
