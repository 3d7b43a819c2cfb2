// Byte builders for still-image metadata fixtures: TIFF directories, JPEG
// segments and ISO media boxes, shared by the reader and recognition tests.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/exif/make_model.h"

namespace offload_core::exif {
// Readable failure messages for make-and-model comparisons.
inline void PrintTo(const MakeModel& mm, std::ostream* os) {
  *os << "{make " << (mm.make ? "'" + *mm.make + "'" : "none") << ", model "
      << (mm.model ? "'" + *mm.model + "'" : "none") << "}";
}
}  // namespace offload_core::exif

namespace velk::test {

struct TiffEntry {
  std::uint16_t tag;
  std::uint16_t type;
  std::string data;  // count = data.size()
};

inline void put16(std::string& s, std::uint16_t v, bool big) {
  if (big) { s += char(v >> 8); s += char(v & 0xFF); }
  else { s += char(v & 0xFF); s += char(v >> 8); }
}
inline void put32(std::string& s, std::uint32_t v, bool big) {
  if (big) { put16(s, std::uint16_t(v >> 16), true); put16(s, std::uint16_t(v), true); }
  else { put16(s, std::uint16_t(v), false); put16(s, std::uint16_t(v >> 16), false); }
}
inline std::string be32s(std::uint32_t v) { std::string s; put32(s, v, true); return s; }

// A TIFF structure whose IFD0 holds the entries; values longer than 4 bytes
// are stored after the directory and reached through their offset.
inline std::string tiff_with(const std::vector<TiffEntry>& entries, bool big = false) {
  std::string t = big ? std::string("MM\0*", 4) : std::string("II*\0", 4);
  put32(t, 8, big);
  put16(t, std::uint16_t(entries.size()), big);
  std::uint32_t data_at = 8 + 2 + 12 * std::uint32_t(entries.size()) + 4;
  std::string data;
  for (const auto& e : entries) {
    put16(t, e.tag, big);
    put16(t, e.type, big);
    put32(t, std::uint32_t(e.data.size()), big);
    if (e.data.size() <= 4) {
      std::string inl = e.data;
      inl.resize(4, '\0');
      t += inl;
    } else {
      put32(t, data_at + std::uint32_t(data.size()), big);
      data += e.data;
    }
  }
  put32(t, 0, big);  // no next directory
  return t + data;
}

inline std::string tiff_make_model(std::optional<std::string> make, std::optional<std::string> model,
                                   bool big = false) {
  std::vector<TiffEntry> entries;
  if (make) entries.push_back({271, 2, *make + std::string(1, '\0')});
  if (model) entries.push_back({272, 2, *model + std::string(1, '\0')});
  return tiff_with(entries, big);
}

inline std::string jpeg_segment(unsigned char marker, const std::string& body) {
  std::string s{char(0xFF), char(marker)};
  put16(s, std::uint16_t(body.size() + 2), true);
  return s + body;
}

// A JPEG whose APP1 Exif segment carries the TIFF, optionally after an APP0.
inline std::string jpeg_with_exif(const std::string& tiff, bool app0_first = true) {
  std::string j{char(0xFF), char(0xD8)};
  if (app0_first) j += jpeg_segment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
  j += jpeg_segment(0xE1, std::string("Exif\0\0", 6) + tiff);
  j += jpeg_segment(0xDA, std::string(10, '\0'));
  j += std::string{char(0xFF), char(0xD9)};
  return j;
}

inline std::string iso_box(const std::string& type, const std::string& payload) {
  return be32s(std::uint32_t(payload.size() + 8)) + type + payload;
}

inline const std::string& canon_uuid() {
  static const std::string u("\x85\xC0\xB6\x87\x82\x0F\x11\xE0\x81\x11\xF4\xCE\x46\x2B\x6A\x48", 16);
  return u;
}

}  // namespace velk::test
