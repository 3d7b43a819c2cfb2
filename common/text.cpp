/*
 * Converts between raw bytes, file names and text that is fit for display, JSON or one-line
 * records. One strict UTF-8 check decides what counts as well-formed, and the lossy, escaping and
 * naming functions build on it. Record fields are the reversible form: what to_record_field
 * writes, from_record_field turns back into the same bytes. The case and number helpers work on
 * ASCII alone and ignore the locale.
 */
#include "common/text.h"

#include <cstdint>

namespace velk {
namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0 when ill-formed.
// On failure *bad_len receives the length of the maximal ill-formed prefix
// to replace with one U+FFFD (at least 1).
std::size_t utf8_seq(std::string_view s, std::size_t i, std::size_t* bad_len) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t c = b(i);
  *bad_len = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) need = 1;
  else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    // The second byte has a narrower range after four lead bytes: E0 and F0 would otherwise allow
    // overlong forms, ED the surrogates, and F4 values above U+10FFFF.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) { *bad_len = k; return 0; }
    std::uint8_t t = b(i + k);
    std::uint8_t l = (k == 1) ? lo : 0x80, h = (k == 1) ? hi : 0xBF;
    // The byte that fails is not counted, so it is read afresh as a possible start. For E2 82 41,
    // k is 2 at the 41: two bytes are replaced and the "A" survives.
    if (t < l || t > h) { *bad_len = k; return 0; }
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0, bad;
  while (i < bytes.size()) {
    std::size_t n = utf8_seq(bytes, i, &bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0, bad;
  while (i < bytes.size()) {
    std::size_t n = utf8_seq(bytes, i, &bad);
    if (n) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      // At least 1 even on failure, so the loop moves forward.
      i += bad;
    }
  }
  return out;
}

std::string path_text(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

std::string last_component_text(const std::filesystem::path& p) {
  std::filesystem::path last;
  for (const auto& part : p.relative_path()) {
    // A trailing slash yields an empty last part, so "/media/CARD/" and "/media/CARD/." both give
    // "CARD". A path that is only a root, or that ends in "..", gives empty text.
    if (!part.empty() && part != ".") last = part;
  }
  return last == ".." ? std::string() : path_text(last);
}

std::string rel_name(const std::filesystem::path& p) {
  std::string s = path_text(p);
  // Only where "\\" separates folders; elsewhere it is part of a name and
  // the name must stay the name of the file on the drive.
  if constexpr (std::filesystem::path::preferred_separator == '\\') {
    for (char& c : s)
      if (c == '\\') c = '/';
  }
  return s;
}

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Takes an unsigned char because a negative char shifted right would index before the table.
void append_hex_byte(std::string& out, unsigned char b) {
  out += "\\x";
  out += kHexDigits[b >> 4];
  out += kHexDigits[b & 0xF];
}

// The escapes one_line and to_record_field share: line breaks and control
// characters written so they keep to one line. `exact` also doubles the
// backslash and writes bytes that are not UTF-8 as \xHH, so the text can
// be read back byte for byte; otherwise such bytes become U+FFFD.
std::string escape_line_breaking(std::string_view bytes, bool exact) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t bad = 0;
    const std::size_t len = utf8_seq(bytes, i, &bad);
    if (len == 0) {
      if (exact)
        for (std::size_t k = 0; k < bad; ++k) append_hex_byte(out, static_cast<unsigned char>(bytes[i + k]));
      else
        out += "\xEF\xBF\xBD";
      i += bad;
      continue;
    }
    std::size_t decoded = 1;
    // utf8_seq has already accepted this sequence, so the decoder cannot fail here and len is the
    // length to advance by.
    const char32_t c = decode_utf8_at(bytes, i, &decoded);
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      // Without the doubling, a name holding a real backslash followed by "n" would be read back
      // as a line break.
      case '\\': out += exact ? "\\\\" : "\\"; break;
      default:
        // A one-byte character here, so its code is also its byte: escape (0x1B) becomes \x1b.
        if (c < 0x20 || c == 0x7F) {
          append_hex_byte(out, static_cast<unsigned char>(c));
        } else if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
          out += "\\u";
          // Four digits are enough, since the largest value that gets here is 0x2029.
          for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(c >> shift) & 0xF];
        } else {
          out.append(bytes.substr(i, len));
        }
    }
    i += len;
  }
  return out;
}

// Expects a code point that is not a surrogate; from_record_field checks that first. For 0x2028
// the three-byte branch gives E2 80 A8.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The value of `digits` hexadecimal digits at text[at], or -1.
long hex_value(std::string_view text, std::size_t at, std::size_t digits) {
  // Too few characters left counts as no value, so a cut-off escape is kept as plain text by the
  // caller.
  if (at + digits > text.size()) return -1;
  long v = 0;
  for (std::size_t k = 0; k < digits; ++k) {
    const int d = hex_digit_value(text[at + k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

}  // namespace

std::string one_line(std::string_view raw) { return escape_line_breaking(raw, false); }

std::string to_record_field(std::string_view bytes) { return escape_line_breaking(bytes, true); }

std::string from_record_field(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A lone backslash at the end has nothing to escape and is copied.
    if (field[i] != '\\' || i + 1 == field.size()) {
      out += field[i];
      continue;
    }
    const char next = field[i + 1];
    if (next == '\\' || next == 't' || next == 'n' || next == 'r') {
      out += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : '\\';
      ++i;
    } else if (const long byte = next == 'x' ? hex_value(field, i + 2, 2) : -1; byte >= 0) {
      // Appends a raw byte, not a code point, so a broken sequence written as several \x escapes
      // comes back unchanged.
      out += static_cast<char>(byte);
      i += 3;
    } else if (const long c = next == 'u' ? hex_value(field, i + 2, 4) : -1; c >= 0 && (c < 0xD800 || c > 0xDFFF)) {
      append_utf8(out, static_cast<char32_t>(c));
      i += 5;
    } else {
      // Only the backslash is consumed, and what follows is read as ordinary text. An escape
      // naming a surrogate ends here too, since it has no valid UTF-8 form.
      out += '\\';  // not an escape: an older record's own backslash
    }
  }
  return out;
}

std::string exact_name(const std::filesystem::path& p) {
  // A valid name comes back without escapes, so line breaks in it remain; only ill-formed names
  // take the record form.
  return is_valid_utf8(p.native()) ? rel_name(p) : to_record_field(p.native());
}

// The index must lie inside the text. This checks lead and continuation bits only, so overlong
// forms and surrogates are decoded as they are, unlike in utf8_seq. Any failure gives U+FFFD with
// length 1, letting a caller step on by one byte.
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
  // The sequence takes need + 1 bytes: a three-byte lead with two bytes left is cut short.
  if (text.size() - i <= need) {
    *len = 1;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) {
      *len = 1;
      return 0xFFFD;
    }
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  *len = need + 1;
  return cp;
}

// Bytes outside A to Z stay as they are, so UTF-8 text remains intact and the length does not
// change.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
  // One plus sign is allowed; a second one fails the digit check, and a plus alone is none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as the product could wrap. With v at 1844674407370955161, a 5
    // still fits and gives the maximum, while a 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  // Folding ASCII case never changes a length, so different sizes cannot match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace velk
