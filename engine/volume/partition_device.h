// The partition device behind a mounted card, and what the system knows
// about a partition device while it cannot be mounted (a wrapped card).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/volume/volume_env.h"

namespace offload_core::volume {

// The block device of the volume that holds `path` ("/dev/sdb1",
// "/dev/mmcblk0p1"); none when the volume has no block device.
std::optional<std::string> raw_device_path(const std::filesystem::path& path, const VolumeEnv& env = VolumeEnv::live());

struct DeviceIdentity {
  std::uint64_t size = 0;       // exact size in bytes
  std::string partition_type;   // "0xc", a GPT type GUID; empty when not known
  std::string volume_name;      // file-system label; empty when none
};

// Identity of a device given as "/dev/sdb1" or "sdb1"; none when the device
// is not in sysfs or reports no size.
std::optional<DeviceIdentity> device_identity(const std::string& device, const VolumeEnv& env = VolumeEnv::live());

}  // namespace offload_core::volume
