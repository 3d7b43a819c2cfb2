/*
 * Decodes UTF-8 one code point at a time and uses that to strip white space from the ends of a
 * text or from all of it. Both loops advance by the length the decoder sets, which is at least 1,
 * so they finish on malformed input too. Trimming returns a view into the caller's text, which
 * must outlive it; removal builds a new string.
 */
#include "engine/exif/white_space.h"

#include <cstdint>

namespace offload_core::exif {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

char32_t decode_utf8_at(std::string_view text, std::size_t i, std::size_t* len) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t c = b(i);
  std::size_t need = 0;
  char32_t cp = 0;
  if (c < 0x80) {
    *len = 1;
    return c;
  } else if ((c & 0xE0) == 0xC0) {
    need = 1, cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    need = 2, cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    need = 3, cp = c & 0x07;
  } else {
    *len = 1;
    return 0xFFFD;
  }
  // The remaining size includes the lead byte, so equality already means a missing byte. The
  // caller must pass i below text.size(), or the subtraction wraps.
  if (text.size() - i <= need) {
    *len = 1;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) {
      *len = 1;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: E2 80 83 goes from 0x2 to 0x80 to 0x2003, which is
    // white space.
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  *len = need + 1;
  return cp;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t n;
    if (!is_white_space(decode_utf8_at(text, begin, &n))) break;
    begin += n;
  }
  // Walk forward once more to find where the trailing run of white space starts.
  std::size_t end = begin, i = begin;
  while (i < text.size()) {
    std::size_t n;
    const bool space = is_white_space(decode_utf8_at(text, i, &n));
    i += n;
    // Only a non-space moves end, so inner spaces survive: " a b " gives begin 1, end 4.
    if (!space) end = i;
  }
  return text.substr(begin, end - begin);
}

std::string remove_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t n;
    if (!is_white_space(decode_utf8_at(text, i, &n))) out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace offload_core::exif
