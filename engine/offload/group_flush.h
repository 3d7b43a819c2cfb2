// Making a group of small copies durable together: each destination's
// copies are written first, then flushed one after another on that
// destination's writer thread. Every copy still gets a flush of its own, but
// the drive has all of them in hand before the first flush, so the flushes
// after the first find little left to do, where a flush after every small
// copy makes the drive wait each time.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "engine/offload/copy_options.h"
#include "engine/offload/pause_gate.h"
#include "engine/offload/reusable_thread.h"

namespace offload_core::offload {

// One destination's copies of a group, in the order they were written.
struct GroupFlush {
  std::vector<std::shared_ptr<velk::platform::WritableFile>> copies;
  ReusableThread* thread = nullptr;  // its writer kept for the run; a thread of its own when null
};

// Flushes every destination's copies, all destinations at once, and watches
// each: a destination that finishes no flush for options.stall_limit is
// given up. Result: per destination, per copy, absent when the copy is on
// the medium, else its failure text ("write failed: {}", or the stall text
// ending "finishing the copy" for that copy and every later one of the
// destination). On a stop: kind interrupted "offload stopped" whose
// stopped_hung lists the destinations whose flushes had not ended a second
// after they were told to stop.
velk::Result<std::vector<std::vector<std::optional<std::string>>>> flush_groups(
    const std::vector<GroupFlush>& groups, const std::atomic<bool>& stop, const PauseGate& gate,
    const CopyOptions& options);

}  // namespace offload_core::offload
