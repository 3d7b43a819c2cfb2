// Size facts of the file system that holds a path (statvfs).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace velk::platform {

struct SpaceFacts {
  std::uint64_t fragment_size = 0;     // f_frsize: the unit of the block counts
  std::uint64_t blocks = 0;            // f_blocks
  std::uint64_t blocks_available = 0;  // f_bavail: free to an unprivileged user
};

// statvfs of the path as given (the caller picks the existing ancestor).
// None when the call fails. Can block on a drive that stopped answering.
std::optional<SpaceFacts> space_of(const std::filesystem::path& existing);

// a x b, or 2^64 - 1 when the product does not fit: a size must never wrap
// to a small number that makes a full drive look empty.
std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b);

}  // namespace velk::platform
