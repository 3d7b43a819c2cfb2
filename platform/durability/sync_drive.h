// Making what a run wrote to a drive durable before it is called safe: the
// renames, journals and proof files must survive a drive pulled without
// ejecting it.
#pragma once

#include <chrono>
#include <filesystem>

#include "common/result.h"

namespace velk::platform {

// Commits every pending write of the file system holding `path` to its
// medium (syncfs). Blocks as long as the drive takes.
Status sync_file_system(const std::filesystem::path& path);

// sync_file_system on a detached thread, waited for at most `limit`; a
// drive that does not answer in time gives an error saying so, and the
// thread is abandoned in it.
Status sync_file_system_within(const std::filesystem::path& path, std::chrono::nanoseconds limit);

}  // namespace velk::platform
