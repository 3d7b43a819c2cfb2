/*
 * Locates a TIFF header in a byte buffer, then walks the first directory behind it for two text
 * tags. The offset found in the first step is the base for the offsets stored in the TIFF data, so
 * both steps must be given the same bytes. Reads are bounds-tested first, and damage ends the
 * search or skips an entry instead of raising an error.
 */
#include "engine/exif/tiff.h"

#include "engine/exif/byte_view.h"
#include "engine/exif/clean_text.h"

namespace offload_core::exif {

std::optional<std::uint64_t> locate_tiff(std::string_view b) {
  if (b.size() >= 4) {
    const std::string_view head = b.substr(0, 4);
    if (head == std::string_view("II*\0", 4) || head == std::string_view("MM\0*", 4) ||
        head == std::string_view("IIU\0", 4)) {
      return 0;
    }
  }
  if (b.size() < 6 || byte_at(b, 0) != 0xFF || byte_at(b, 1) != 0xD8) return std::nullopt;
  std::uint64_t n = 2;
  while (fits(b, n, 4)) {
    if (byte_at(b, n) != 0xFF) return std::nullopt;
    const std::uint8_t marker = byte_at(b, n + 1);
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;
    const std::uint16_t len = be16(b, n + 2);
    if (len < 2) return std::nullopt;
    // The Exif header is taken as soon as its bytes are here, even when the
    // segment runs past what was read: cameras fill APP1 up to its largest
    // length, and IFD0 sits at its start. parse_ifd0 bounds every read.
    if (marker == 0xE1 && len >= 8 && fits(b, n + 4, 6) && b.substr(n + 4, 4) == "Exif" &&
        byte_at(b, n + 8) == 0 && byte_at(b, n + 9) == 0) {
      return n + 10;
    }
    // The length counts its own two bytes but not the two marker bytes: a segment at 2 with length
    // 16 is followed by one at 20. Lengths below 2 were refused above because they could not cover
    // that field.
    const std::uint64_t next = n + 2 + len;
    if (next > b.size()) return std::nullopt;
    n = next;
  }
  return std::nullopt;
}

namespace {

struct Reader {
  std::string_view b;
  bool big;
  std::uint16_t u16(std::uint64_t i) const { return big ? be16(b, i) : le16(b, i); }
  std::uint32_t u32(std::uint64_t i) const { return big ? be32(b, i) : le32(b, i); }
};

}  // namespace

MakeModel parse_ifd0(std::string_view b, std::uint64_t t) {
  MakeModel out;
  if (!fits(b, t, 2)) return out;
  const std::string_view order = b.substr(t, 2);
  if (order != "MM" && order != "II") return out;
  const Reader r{b, order == "MM"};
  if (!fits(b, t, 8)) return out;
  const std::uint64_t dir = t + r.u32(t + 4);
  if (!fits(b, dir, 2)) return out;
  const std::uint16_t count = r.u16(dir);
  for (std::uint64_t i = 0; i < count; ++i) {
    // Entries are 12 bytes: tag, type, count, then value. With t = 12 and a directory offset of 8,
    // dir is 20 and the second entry starts at 34.
    const std::uint64_t e = dir + 2 + 12 * i;
    if (!fits(b, e, 8)) break;
    const std::uint16_t tag = r.u16(e);
    if (r.u16(e + 2) != 2 || (tag != 271 && tag != 272)) continue;
    const std::uint64_t n = r.u32(e + 4);
    std::uint64_t at;
    // Up to 4 bytes sit in the entry itself; a longer value is replaced by its offset from t, not
    // from the buffer's start.
    if (n <= 4) {
      at = e + 8;
    } else {
      if (!fits(b, e + 8, 4)) continue;
      at = t + r.u32(e + 8);
    }
    if (!fits(b, at, n)) continue;
    if (auto text = printable(b.substr(at, n))) (tag == 271 ? out.make : out.model) = std::move(text);
  }
  return out;
}

std::optional<MakeModel> make_model_from_tiff_bytes(std::string_view bytes) {
  const auto t = locate_tiff(bytes);
  if (!t) return std::nullopt;
  MakeModel mm = parse_ifd0(bytes, *t);
  if (mm.empty()) return std::nullopt;
  return mm;
}

}  // namespace offload_core::exif
