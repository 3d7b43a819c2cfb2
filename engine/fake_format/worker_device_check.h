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

// The same checks before the administrator prompt opens, on the device's
// name alone (without rights to open it): passes only a block device itself
// (not a link) that is a partition of a disk, is not on the disk that holds
// "/", is not mounted unless `mounted_ok`, and sits on a disk that the drive
// list shows as a removable card (removable media, not inside the computer,
// not a disk image; else the refusal is kNotRemovableMedia, as for a wrap).
// The other refusals are sentences beginning "refusing: ".
velk::Status check_card_partition_before_prompt(const std::string& device, bool mounted_ok,
                                                const velk::platform::DriveRoots& roots = {});

}  // namespace offload_core::fake_format
