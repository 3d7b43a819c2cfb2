// Block device numbers (major:minor) as the kernel shows them in mountinfo
// and sysfs ("8:17").
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/mounts/mount_table.h"

namespace velk::platform {

struct DeviceNumber {
  unsigned major = 0;
  unsigned minor = 0;
  friend bool operator==(const DeviceNumber&, const DeviceNumber&) = default;
};

// "8:17".
std::string device_text(DeviceNumber dev);
// "8:17" (a trailing line feed is allowed, as in sysfs "dev" files); none otherwise.
std::optional<DeviceNumber> parse_device_text(std::string_view text);

// The device number of the file system holding `path` (its st_dev,
// following links); none when the path cannot be stat'ed.
std::optional<DeviceNumber> device_of_path(const std::filesystem::path& path);

// The block device that holds a mount's file system: the mount's own
// major:minor, or, when that is an anonymous number (major 0, as btrfs
// shows), the device node its source names under `dev_root` ("/dev/sdb2").
// None for file systems without a block device (tmpfs, nfs, fuse...).
std::optional<DeviceNumber> block_device_of_mount(const MountEntry& mount,
                                                  const std::filesystem::path& dev_root = "/dev");

}  // namespace velk::platform
