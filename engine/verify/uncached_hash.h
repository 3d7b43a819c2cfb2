// Hashing a copy as the drive holds it, with the page cache kept out of the way.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "common/hash.h"
#include "common/result.h"
#include "platform/file_io/file_io.h"

namespace offload_core::verify {

// Drops the cached pages of an open file of `length` bytes so that later
// reads go to the drive. A length of 0 succeeds at once.
velk::Status purge_cached(velk::platform::ReadableFile& file, std::uint64_t length);

// Each read-back read asks the drive for this much at once. An uncached read
// waits for the drive and nothing reads ahead of it, so a larger read keeps
// more requests in flight: 16 MiB reads take about half the time of 8 MiB
// ones for large files, while a drive that moves still reports progress often
// enough for the stall watch.
inline constexpr std::size_t kReadBackSize = 16 * 1024 * 1024;

// XXH3-128 (default secret, seed 0) of the file at `path`, read in
// kReadBackSize pieces past the page cache. `progress` is called with the byte count of
// every read. Blocks on the drive: run it where a stalled drive cannot freeze
// anything (hash_watched does).
// Errors: the system's when the file cannot be opened or read; kind
// interrupted "read-back stopped" when `abort` is seen set before a read;
// kind unexpected end of file "short read: hashed {} of {} bytes" when the
// file ends at another length than it had when opened.
velk::Result<velk::Hash128> hash_file_uncached_abortable(
    const std::filesystem::path& path, const std::function<void(std::uint64_t)>& progress,
    const std::atomic<bool>& abort, velk::platform::FileIo& io = *velk::platform::real_file_io());

// Frees the read-back buffers kept for the next file.
void release_idle_read_back_buffers();

// The same with no progress and no abort.
velk::Result<velk::Hash128> hash_file_uncached(const std::filesystem::path& path,
                                               velk::platform::FileIo& io = *velk::platform::real_file_io());

}  // namespace offload_core::verify
