// The program's own file on disk, and replacing it with a new build without
// ever leaving a half-written program under its name.
#pragma once

#include <cstdint>
#include <filesystem>

#include "common/result.h"

namespace offload_app::update {

// A program larger than this once unpacked is refused (a damaged or hostile
// archive must not fill the disk).
inline constexpr std::uint64_t kMaxProgramBytes = std::uint64_t{1} << 30;

// The file the running program was started from, also after it has been
// replaced on disk (the kernel then names the old one "... (deleted)").
velk::Result<std::filesystem::path> running_program();

// Ok when this user may replace the program file in place: a regular file
// with a write permission, both it and its folder writable. Otherwise the
// refusal that sends the operator to the download page: a copy installed for
// all users, or marked read-only, is updated by whoever installed it.
velk::Status check_replaceable(const std::filesystem::path& program);

// Unpacks the Brotli stream read from archive_fd (from its start) into a new
// file beside the program, flushes it, gives it the old file's permissions
// and renames it over the program, then flushes the folder. On any failure
// the program is left as it was and the new file is removed.
velk::Status replace_program(int archive_fd, const std::filesystem::path& program);

}  // namespace offload_app::update
