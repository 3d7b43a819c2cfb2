/*
 * Reads file system sizes and multiplies them without wrapping.
 */
#include "platform/mounts/space.h"

#include <sys/statvfs.h>

#include <limits>

namespace velk::platform {

std::optional<SpaceFacts> space_of(const std::filesystem::path& existing) {
  struct statvfs sv;
  if (::statvfs(existing.c_str(), &sv) != 0) return std::nullopt;
  return SpaceFacts{sv.f_frsize, sv.f_blocks, sv.f_bavail};
}

std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  // The builtin reports a product that doesn't fit: 2^32 times 2^32 is 2^64, one too many, so the
  // maximum is returned.
  if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<std::uint64_t>::max();
  return product;
}

}  // namespace velk::platform
