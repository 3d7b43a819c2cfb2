/*
 * Text steps from which camera labels are put together: trimming, squeezing, replacing, prefix
 * removal and the final reduction to ASCII letters, digits and dashes. They hold no state;
 * strip_prefix returns a view into its argument, the others new strings.
 */
#include "engine/camera/label_text.h"

#include <unicode/uchar.h>

#include "common/text.h"
#include "common/white_space.h"

namespace offload_core::camera {

std::string trimmed(std::string_view text) { return std::string(velk::trim_white_space(text)); }

std::string squeezed(std::string_view text) { return velk::remove_white_space(text); }

std::string label_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t n;
    const char32_t c = velk::decode_utf8_at(text, i, &n);
    const bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    // One dash stands for a whole code point, not for each byte, so a two-byte "é" gives a single
    // "-".
    out.push_back(keep ? static_cast<char>(c) : '-');
    i += n;
  }
  return out;
}

std::string capitalise(std::string_view word) {
  std::size_t i = 0, first_len = 0;
  while (i < word.size()) {
    std::size_t n;
    const char32_t c = velk::decode_utf8_at(word, i, &n);
    // A single lower-case letter anywhere returns the word untouched: "iPhone" stays, while "SONY"
    // becomes "Sony".
    if (u_isULowercase(static_cast<UChar32>(c))) return std::string(word);
    if (i == 0) first_len = n;
    i += n;
  }
  return std::string(word.substr(0, first_len)) + velk::ascii_lower(word.substr(first_len));
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t at = text.find(from, pos);
    // An empty pattern matches at pos without advancing it, so the loop would never end without
    // this test.
    if (at == std::string_view::npos || from.empty()) break;
    out.append(text.substr(pos, at - pos)).append(to);
    pos = at + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string_view strip_prefix(std::string_view text, std::string_view prefix) {
  return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}

}  // namespace offload_core::camera
