/*
 * Moves inwards from both ends, one code point at a time, until each end meets text. The result is
 * a view into the caller's bytes, so it must not outlive them.
 */
#include "engine/clips/white_space.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace offload_core::clips {
namespace {

// ICU decodes a malformed sequence to a negative value, which stops the trimming there.
bool is_space(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (!is_space(c)) break;
    begin = next;
  }
  int32_t end = length;
  // For blank text begin has already reached length, so this loop is skipped and the result is
  // empty.
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(s, begin, prev, c);
    if (!is_space(c)) break;
    end = prev;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace offload_core::clips
