// The times a verified copy takes from the card's file.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "platform/file_io/file_io.h"

namespace offload_core::copy {

// Sets the access and modification times of `path` to `when`, kept to whole
// microseconds. A time before 1970 is left alone, and every failure is ignored:
// the copy is verified either way and its times are a courtesy. Linux has no
// call that sets a file's creation time, so that one stays the time of the copy.
void set_modified_time(const std::filesystem::path& path, std::chrono::system_clock::time_point when,
                       velk::platform::FileIo& io = *velk::platform::real_file_io());

}  // namespace offload_core::copy
