/*
 * Pulls names and hashes out of a hash list by plain substring search, without building an XML
 * tree. parse_manifest moves one position forward through the text, taking a path element and the
 * hash element after it as a pair, and passes the two texts to unescape_name and parse_hash_value.
 * Each early return hands back the entries read so far with complete still false.
 */
#include "engine/reverify/manifest_entries.h"

#include <array>
#include <utility>

#include "common/white_space.h"

namespace offload_core::reverify {
namespace {

// The search resumes behind the inserted text, so a result is not undone twice: "&amp;amp;"
// becomes "&amp;", not "&".
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

}  // namespace

std::string unescape_name(std::string_view escaped) {
  std::string name(escaped);
  // The character references the run writes for TAB, LF and CR, then the
  // entities; "&amp;" last, so "&amp;lt;" comes back as "&lt;".
  constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kEscapes = {
      {{"&#9;", "\t"},
       {"&#10;", "\n"},
       {"&#13;", "\r"},
       {"&lt;", "<"},
       {"&gt;", ">"},
       {"&quot;", "\""},
       {"&apos;", "'"},
       {"&amp;", "&"}}};
  for (const auto& [from, to] : kEscapes) replace_all(name, from, to);
  return name;
}

std::optional<velk::Hash128> parse_hash_value(std::string_view text) {
  return velk::parse_hex_u128(velk::trim_white_space(text));
}

ManifestEntries parse_manifest(std::string_view text) {
  ManifestEntries out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t path_open = text.find("<path", pos);
    if (path_open == std::string_view::npos) break;
    // The name starts after the next ">", so attributes inside the path tag are skipped.
    const std::size_t name_start = text.find('>', path_open);
    if (name_start == std::string_view::npos) return out;
    const std::size_t path_close = text.find("</path>", name_start + 1);
    if (path_close == std::string_view::npos) return out;

    const std::size_t long_form = text.find("<xxh128", path_close);
    const std::size_t short_form = text.find("<xxh3", path_close);
    // npos is the largest value, so min picks whichever element was found, and gives npos only if
    // both are absent.
    const std::size_t hash_open = std::min(long_form, short_form);
    if (hash_open == std::string_view::npos) return out;
    const std::string element = hash_open == long_form ? "xxh128" : "xxh3";
    const std::size_t value_start = text.find('>', hash_open);
    if (value_start == std::string_view::npos) return out;
    const std::string closing = "</" + element + ">";
    const std::size_t value_end = text.find(closing, value_start + 1);
    if (value_end == std::string_view::npos) return out;

    // An entry is kept even when its hash does not parse, so the caller can still report its name.
    out.entries.push_back({unescape_name(text.substr(name_start + 1, path_close - name_start - 1)),
                           parse_hash_value(text.substr(value_start + 1, value_end - value_start - 1))});
    pos = value_end + closing.size();
  }
  // Searched only after the last entry; a list with no entries but a closing tag counts as
  // complete.
  out.complete = text.find("</hashlist>", pos) != std::string_view::npos;
  return out;
}

}  // namespace offload_core::reverify
