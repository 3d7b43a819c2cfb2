// The byte flip of a wrap or unwrap on the card's partition device. Runs only
// inside the privileged worker (and in tests on image files).
#pragma once

#include <string>

#include "common/result.h"
#include "engine/fake_format/boot_sector.h"
#include "platform/drives/device_io.h"

namespace offload_core::fake_format {

// Decides, on the device as actually opened, whether the flip may write to it.
// The worker's real check is worker_device_check.h; tests pass their own.
class FlipTargetCheck {
 public:
  virtual ~FlipTargetCheck() = default;
  virtual velk::Status check(int fd, const std::string& device) const = 0;
};

// Wraps or unwraps the first 2 MiB of the device. It reads and tests the whole
// region before it writes; it writes it in one pass and flushes it to the
// card before it reports success. When a write or the flush fails, it writes
// the original bytes back and flushes again, and the sentence says whether
// that restored the card. A refusal or a failure before the write leaves the
// device untouched.
velk::Status flip_raw_device(const std::string& device, FlipMode mode, const FlipTargetCheck& target,
                             velk::platform::DeviceWriter& writer = velk::platform::system_device_writer());

}  // namespace offload_core::fake_format
