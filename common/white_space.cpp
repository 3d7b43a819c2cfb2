/*
 * Walks UTF-8 text one code point at a time with ICU's macros and asks ICU which ones are white
 * space. Trimming returns a view into the caller's text, so that text must outlive the result,
 * while removal builds a new string.
 */
#include "common/white_space.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace velk {
namespace {

// U8_NEXT/U8_PREV give a negative code point for ill-formed bytes: never white space.
bool is_white(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

}  // namespace

// The range check comes first because a value above 0x7FFFFFFF would turn negative in the signed
// UChar32.
bool is_white_space(char32_t c) { return c <= 0x10FFFF && u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string_view trim_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto len = static_cast<std::int32_t>(text.size());
  std::int32_t start = 0;
  while (start < len) {
    std::int32_t next = start;
    UChar32 c;
    U8_NEXT(s, next, len, c);
    if (!is_white(c)) break;
    start = next;
  }
  std::int32_t end = len;
  while (end > start) {
    std::int32_t prev = end;
    UChar32 c;
    // Steps back over one whole code point and not past start, so a three-byte ideographic space
    // is dropped whole or not at all.
    U8_PREV(s, start, prev, c);
    if (!is_white(c)) break;
    end = prev;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

bool has_control_character(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto len = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < len;) {
    UChar32 c;
    U8_NEXT(s, i, len, c);
    // Ill-formed bytes give a negative c, which fails both ranges.
    if ((c >= 0 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

std::string remove_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto len = static_cast<std::int32_t>(text.size());
  std::string out;
  out.reserve(text.size());
  std::int32_t i = 0;
  while (i < len) {
    std::int32_t next = i;
    UChar32 c;
    U8_NEXT(s, next, len, c);
    // Copies the original bytes, not a re-encoded code point, so ill-formed bytes pass through
    // unchanged.
    if (!is_white(c)) out.append(text.substr(static_cast<std::size_t>(i), static_cast<std::size_t>(next - i)));
    i = next;
  }
  return out;
}

}  // namespace velk
