/*
 * Builds small text pieces for an HTML report: escaped text, base64 data and sizes for people to
 * read. Text from outside is cut at its direction controls, and the parts between them go through
 * the plain escaping. The size functions use whole-number arithmetic only, sharing one rounding
 * helper, so no floating-point error can shift a figure.
 */
#include "app/report/html_text.h"

#include "common/text.h"

namespace offload_app::report {
namespace {

// numerator / denominator rounded to the nearest whole number, ties to even.
unsigned __int128 round_even(unsigned __int128 numerator, unsigned __int128 denominator) {
  // Compares twice the remainder with the divisor to avoid fractions. 2560 / 1024 is 2 with 512
  // left, a tie, and stays 2 because 2 is even; 3584 / 1024 is 3 with 512 left and becomes 4.
  unsigned __int128 q = numerator / denominator, r = numerator % denominator;
  if (2 * r > denominator || (2 * r == denominator && (q & 1) != 0)) ++q;
  return q;
}

// The standard to_string has no 128-bit version. Testing after the first digit makes zero come out
// as "0" and not as empty text.
std::string decimal(unsigned __int128 v) {
  std::string out;
  do {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return out;
}

// Marks, embeddings, overrides and isolates: characters that change the
// order in which the text around them is shown, while showing nothing.
bool is_bidi_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

constexpr std::uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;

}  // namespace

std::string esc(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A single pass over the input, so the "&" of an entity just written is not escaped again.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string outside_text(std::string_view utf8) {
  if (utf8.empty()) return "";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "<bdi>";
  std::size_t plain = 0;  // start of the text not yet copied
  // Steps by whole characters, as decode_utf8_at sets len to the bytes used; the loop relies on
  // that being at least 1.
  for (std::size_t i = 0, len = 1; i < utf8.size(); i += len) {
    const char32_t c = velk::decode_utf8_at(utf8, i, &len);
    if (!is_bidi_control(c)) continue;
    out += esc(utf8.substr(plain, i - plain));
    out += "<span class=\"ctl\">&lt;U+";
    // Four hex digits are enough, since the highest control is U+2069. For U+202E the shifts 12,
    // 8, 4 and 0 give 2, 0, 2 and E.
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 15];
    out += "&gt;</span>";
    plain = i + len;
  }
  out += esc(utf8.substr(plain));
  out += "</bdi>";
  return out;
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each group of three bytes begun: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts matter where char is signed: a byte from 0x80 up would otherwise become negative
    // and spoil the bits above it.
    const std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                            static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left gives two characters and "==", two give three and "=". "Ma" makes v 0x4D6100,
  // whose groups 19, 22 and 4 are written "TWE=".
  if (std::size_t left = bytes.size() - i; left > 0) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (left == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string gib_text(std::uint64_t bytes) {
  // Rounds once, in tenths of a GiB, then splits off the last digit. 1342177280 bytes are exactly
  // 12.5 tenths, a tie that goes to 12, shown as "1.2". The product is formed in 128 bits because
  // ten times a large 64-bit size would overflow.
  const unsigned __int128 tenths = round_even(static_cast<unsigned __int128>(bytes) * 10, kGiB);
  return decimal(tenths / 10) + "." + decimal(tenths % 10);
}

std::string size_text(std::uint64_t bytes) {
  if (bytes == 0) return "0 KB";
  // The unit is chosen from the exact size before rounding, so 1048575 bytes read "1024 KB". Sizes
  // under 1024 bytes are shown as 1, as small ones would otherwise round to 0 and look empty.
  if (bytes < kMiB) return decimal(bytes < kKiB ? 1 : round_even(bytes, kKiB)) + " KB";
  if (bytes < kGiB) return decimal(round_even(bytes, kMiB)) + " MB";
  return gib_text(bytes) + " GB";
}

}  // namespace offload_app::report
