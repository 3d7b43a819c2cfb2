// What a file copy and a read-back run on: the file operations, the stall
// limit and the polling step. The defaults are the real ones; fault tests
// hand in a replacement for the file operations and a short limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/file_io/file_io.h"

namespace offload_core::offload {

// Progress of a copy or read-back: a phase number (0 copying, 1 verifying,
// 2 checking an earlier copy, 3 paused) and a byte count. Always called on
// the caller's own thread.
using PhaseProgress = std::function<void(std::uint8_t phase, std::uint64_t bytes)>;

struct CopyOptions {
  // Shared with the writer and read-back threads, which may outlive the call.
  std::shared_ptr<velk::platform::FileIo> file_io = velk::platform::real_file_io();
  // A destination that moves no data for this long has stopped responding.
  std::chrono::nanoseconds stall_limit = std::chrono::seconds(60);
  // How often waiting loops look at the stop and pause flags.
  std::chrono::nanoseconds poll_interval = std::chrono::milliseconds(10);
};

}  // namespace offload_core::offload
