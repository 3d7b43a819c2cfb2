/*
 * Recognises file systems by signatures at fixed offsets, and recognises a wrap by undoing it on a
 * copy and running the same test again. Nothing here touches a device; callers pass in the bytes
 * they read.
 */
#include "engine/fake_format/boot_sector.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace offload_core::fake_format {
namespace {

bool has_at(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view text) {
  if (bytes.size() < offset + text.size()) return false;
  return std::memcmp(bytes.data() + offset, text.data(), text.size()) == 0;
}

std::string printable(std::span<const std::uint8_t> bytes, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to && i < bytes.size(); ++i) {
    const std::uint8_t b = bytes[i];
    out += (b >= 32 && b <= 126) ? static_cast<char>(b) : '.';
  }
  return out;
}

std::string hex_byte(std::uint8_t b) {
  static const char digits[] = "0123456789ABCDEF";
  return {digits[b >> 4], digits[b & 0xF]};
}

}  // namespace

bool looks_like_boot_sector(std::span<const std::uint8_t> b) {
  if (b.size() < 512) return false;
  // HFS Plus keeps its header at 1024, so 1028 bytes are needed for its two letters and version. A
  // shorter input falls through and fails the 55 AA test.
  if (b.size() >= 1028 && b[510] == 0 && b[511] == 0) {
    return has_at(b, 1024, std::string_view("H+\x00\x04", 4)) ||
           has_at(b, 1024, std::string_view("HX\x00\x05", 4));
  }
  if (b[510] != 0x55 || b[511] != 0xAA) return false;
  return has_at(b, 3, "EXFAT   ") || has_at(b, 3, "NTFS    ") || has_at(b, 54, "FAT") ||
         has_at(b, 82, "FAT32   ") || has_at(b, 3, "MSDOS") || has_at(b, 3, "MSWIN");
}

// Complement and XOR both cancel themselves, so a second call with the same flag restores the
// bytes. 55 AA becomes AA 55, or F0 0F with the mark.
void apply_wrap_transform(std::span<std::uint8_t> region, bool not_backed_up) {
  for (auto& b : region) b = static_cast<std::uint8_t>(~b);
  if (not_backed_up) {
    if (region.size() > 510) region[510] ^= 0x5A;
    if (region.size() > 511) region[511] ^= 0x5A;
  }
}

WrappedKind wrapped_kind(std::span<const std::uint8_t> s) {
  if (s.empty()) return WrappedKind::NotWrapped;
  // The kinds cannot be confused: undoing a marked F0 0F without the mark gives 0F F0, which is
  // neither 55 AA nor two zeros.
  std::vector<std::uint8_t> copy(s.begin(), s.end());
  apply_wrap_transform(copy, false);
  if (looks_like_boot_sector(copy)) return WrappedKind::Wrapped;
  // The first attempt altered the copy, so the second must start from the original bytes.
  copy.assign(s.begin(), s.end());
  apply_wrap_transform(copy, true);
  if (looks_like_boot_sector(copy)) return WrappedKind::WrappedNotBackedUp;
  return WrappedKind::NotWrapped;
}

std::string refusal_detail(std::span<const std::uint8_t> s) {
  if (s.size() < 1028) return "fewer than 1028 bytes were read";
  // An HFS Plus volume can also have an empty first sector, so the message for this case shows the
  // bytes at 1024.
  const bool empty = std::all_of(s.begin(), s.begin() + 512, [](std::uint8_t b) { return b == 0; });
  if (empty) {
    return "the first sector is empty (all zeros); at 1024 \"" + printable(s, 1024, 1026) + "\" " +
           hex_byte(s[1026]) + hex_byte(s[1027]);
  }
  return "name at 3 \"" + printable(s, 3, 11) + "\", at 0x36 \"" + printable(s, 54, 62) +
         "\", at 0x52 \"" + printable(s, 82, 90) + "\", signature " + hex_byte(s[510]) +
         hex_byte(s[511]);
}

}  // namespace offload_core::fake_format
