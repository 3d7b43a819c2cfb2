// Bounds-aware number reads from untrusted bytes. Callers check the range
// first (with `fits`); the readers themselves never look past `bytes`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace offload_core::exif {

// True when [offset, offset + len) lies inside bytes; overflow-safe.
inline bool fits(std::string_view bytes, std::uint64_t offset, std::uint64_t len) {
  return offset <= bytes.size() && len <= bytes.size() - offset;
}

inline std::uint8_t byte_at(std::string_view b, std::size_t i) { return static_cast<std::uint8_t>(b[i]); }

inline std::uint16_t be16(std::string_view b, std::size_t i) {
  return static_cast<std::uint16_t>((byte_at(b, i) << 8) | byte_at(b, i + 1));
}
inline std::uint32_t be32(std::string_view b, std::size_t i) {
  return (std::uint32_t{byte_at(b, i)} << 24) | (std::uint32_t{byte_at(b, i + 1)} << 16) |
         (std::uint32_t{byte_at(b, i + 2)} << 8) | std::uint32_t{byte_at(b, i + 3)};
}
inline std::uint64_t be64(std::string_view b, std::size_t i) {
  return (std::uint64_t{be32(b, i)} << 32) | be32(b, i + 4);
}
inline std::uint16_t le16(std::string_view b, std::size_t i) {
  return static_cast<std::uint16_t>(byte_at(b, i) | (byte_at(b, i + 1) << 8));
}
inline std::uint32_t le32(std::string_view b, std::size_t i) {
  return std::uint32_t{byte_at(b, i)} | (std::uint32_t{byte_at(b, i + 1)} << 8) |
         (std::uint32_t{byte_at(b, i + 2)} << 16) | (std::uint32_t{byte_at(b, i + 3)} << 24);
}

}  // namespace offload_core::exif
