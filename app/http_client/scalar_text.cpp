/*
 * Measures, cuts and cleans UTF-8 text by looking at single bytes, without decoding it. Counting
 * and cutting share one test that tells the first byte of a character from those that continue it.
 */
#include "app/http_client/scalar_text.h"

namespace offload_app::http_client {
namespace {

// Continuation bytes have the bit pattern 10xxxxxx, that is 0x80 to 0xBF.
bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::size_t scalar_count(std::string_view utf8) {
  std::size_t count = 0;
  for (unsigned char byte : utf8) count += is_continuation(byte) ? 0 : 1;
  return count;
}

std::string_view first_scalars(std::string_view utf8, std::size_t max_scalars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (is_continuation(static_cast<unsigned char>(utf8[i]))) continue;
    // Cuts where the next character starts, so the last one kept has all its bytes. For "aéb" (61
    // C3 A9 62) and a limit of 2, the count is full when 62 is reached at index 3, and the first
    // three bytes are returned. The result points into the caller's text.
    if (seen == max_scalars) return utf8.substr(0, i);
    ++seen;
  }
  return utf8;
}

std::string without_control_characters(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto byte = static_cast<unsigned char>(utf8[i]);
    // CR and LF go here too, which keeps the result on one line.
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) continue;
    // U+0080 to U+009F are written C2 80 to C2 9F.
    if (byte == 0xC2 && i + 1 < utf8.size()) {
      auto next = static_cast<unsigned char>(utf8[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        ++i;
        continue;
      }
    }
    out.push_back(static_cast<char>(byte));
  }
  return out;
}

}  // namespace offload_app::http_client
