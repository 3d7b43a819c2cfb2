// The privileged worker's own checks of the device it is about to rewrite.
// The unprivileged program checked the card before it asked for the password,
// but device names can change in between, and the worker must never trust a
// caller with its rights: it checks again, on the device as opened.
#pragma once

#include <cstdint>
#include <string>

#include "engine/fake_format/flip.h"
#include "platform/drives/disk_facts.h"

namespace offload_core::fake_format {

// Passes only a block device that is a partition, is not mounted, is not on
// the disk that holds "/" (also through a loop device, as a live system's
// root is), has exactly the size the program measured, and sits on a
// removable, USB or SD disk. Each refusal is a sentence beginning "refusing: ".
class CardPartitionCheck final : public FlipTargetCheck {
 public:
  explicit CardPartitionCheck(std::uint64_t expected_size, velk::platform::DriveRoots roots = {})
      : expected_size_(expected_size), roots_(std::move(roots)) {}
  velk::Status check(int fd, const std::string& device) const override;

 private:
  std::uint64_t expected_size_;
  velk::platform::DriveRoots roots_;
};

}  // namespace offload_core::fake_format
