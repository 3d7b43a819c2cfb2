// Unmounted partitions of external disks and card slots (a wrapped card
// cannot be mounted, so this is how the tray still shows it), and ejecting a
// drive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/result.h"
#include "engine/volume/drive_list.h"
#include "platform/tool_runner.h"

namespace offload_core::volume {

struct UnmountedPartition {
  std::string device;          // kernel name, "sdb1"
  std::uint64_t size_bytes = 0;  // exact
  std::string partition_type;  // "0xc", a GPT type GUID; empty when not known
  friend bool operator==(const UnmountedPartition&, const UnmountedPartition&) = default;
};

// Holds the last answer under a key made of the disks present (names,
// sequence numbers, partitions) and every mounted device, so an unchanged
// tray reads no hardware facts again.
class PartitionCache {
 public:
  std::optional<std::vector<UnmountedPartition>> find(const std::string& key);
  void store(std::string key, std::vector<UnmountedPartition> list);

 private:
  std::mutex mutex_;
  std::string key_;
  std::vector<UnmountedPartition> list_;
  bool filled_ = false;
};

// Partitions of external physical disks and of cards in the computer's own
// SD/MMC slot (not other internal disks, not disk images, facts known) that
// are not mounted, by disk and partition name. Never fails.
std::vector<UnmountedPartition> unmounted_external_partitions();
std::vector<UnmountedPartition> unmounted_external_partitions(const DriveListEnv& env, PartitionCache& cache);

// Ejects the drive that holds `path`: unmounts every mounted file system of
// its disk and powers the disk off (udisksctl). Only a drive the tray lists as
// ejectable may be ejected; the system's own disks never.
velk::Status eject(const std::filesystem::path& path);
velk::Status eject(const std::filesystem::path& path, const DriveListEnv& env, HardwareCache& cache,
                   velk::platform::ToolRunner& tools);
// The same for a mount point already found (the volume of the path).
velk::Status eject_mount_point(const std::string& target, const DriveListEnv& env, HardwareCache& cache,
                               velk::platform::ToolRunner& tools);

}  // namespace offload_core::volume
