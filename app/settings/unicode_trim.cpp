/*
 * Trims Unicode white space from both ends by decoding UTF-8 with ICU, so multi-byte blanks such
 * as U+3000 go too. The result is a view into the caller's bytes and must not outlive them.
 */
#include "app/settings/unicode_trim.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace offload_app::settings {

std::string_view trim_unicode(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    // Malformed bytes decode to a negative value and stop the trim, so they stay in the result.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  // For all-blank text begin already equals length, so this loop is skipped and the view is empty.
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c;
    U8_PREV(s, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

}  // namespace offload_app::settings
