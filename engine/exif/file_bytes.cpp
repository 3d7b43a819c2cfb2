/*
 * Gives random access to one open file through a single stream. Each call clears the stream state
 * and seeks for itself, so calls may come in any order, but they share one position and must not
 * run at the same time.
 */
#include "engine/exif/file_bytes.h"

#include <limits>
#include <system_error>

namespace offload_core::exif {

std::optional<BoundedFile> BoundedFile::open(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return std::nullopt;
  return BoundedFile(std::move(in));
}

std::optional<std::string> BoundedFile::read_up_to(std::uint64_t offset, std::uint64_t max_len) {
  // A larger offset would not fit the signed stream offset.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::streamoff>::max())) return std::nullopt;
  // A read that met the end of the file leaves failure flags set, and the seek would then fail.
  in_.clear();
  in_.seekg(static_cast<std::streamoff>(offset));
  if (!in_) return std::nullopt;
  std::string out;
  // Grow in steps so a huge stated length never allocates more than the file holds.
  constexpr std::uint64_t kStep = 1 << 20;
  while (out.size() < max_len) {
    const std::uint64_t want = std::min<std::uint64_t>(kStep, max_len - out.size());
    const std::size_t old = out.size();
    out.resize(old + want);
    in_.read(out.data() + old, static_cast<std::streamsize>(want));
    const auto got = static_cast<std::size_t>(in_.gcount());
    out.resize(old + got);
    // A short read is normally just the end of the file: 1.5 MiB arrive as one full step and one
    // half step. Only the bad flag marks a real read error.
    if (got < want) {
      if (in_.bad()) return std::nullopt;
      break;
    }
  }
  return out;
}

std::optional<std::string> BoundedFile::read_exact(std::uint64_t offset, std::uint64_t len) {
  auto bytes = read_up_to(offset, len);
  // A file that ends early counts as a failure here, so callers can index the result without
  // further checks.
  if (!bytes || bytes->size() != len) return std::nullopt;
  return bytes;
}

std::optional<std::uint64_t> BoundedFile::size() {
  in_.clear();
  in_.seekg(0, std::ios::end);
  const auto end = in_.tellg();
  if (!in_ || end < 0) return std::nullopt;
  return static_cast<std::uint64_t>(end);
}

}  // namespace offload_core::exif
