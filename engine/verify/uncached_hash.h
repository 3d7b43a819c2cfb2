// Hashing a copy as the drive holds it, with the page cache kept out of the way.
#pragma once

#include <atomic>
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

// XXH3-128 (default secret, seed 0) of the file at `path`, read in 8 MiB
// pieces past the page cache. `progress` is called with the byte count of
// every read. Blocks on the drive: run it where a stalled drive cannot freeze
// anything (hash_watched does).
// Errors: the system's when the file cannot be opened or read; kind
// interrupted "read-back stopped" when `abort` is seen set before a read;
// kind unexpected end of file "short read: hashed {} of {} bytes" when the
// file ends at another length than it had when opened.
velk::Result<velk::Hash128> hash_file_uncached_abortable(
    const std::filesystem::path& path, const std::function<void(std::uint64_t)>& progress,
    const std::atomic<bool>& abort, velk::platform::FileIo& io = *velk::platform::real_file_io());

// The same with no progress and no abort.
velk::Result<velk::Hash128> hash_file_uncached(const std::filesystem::path& path,
                                               velk::platform::FileIo& io = *velk::platform::real_file_io());

}  // namespace offload_core::verify
