// Where the upward walk of camera recognition stops: the top of a volume.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace offload_core::camera {

// The mount points of the system's mount table, as raw path bytes.
using MountPointSource = std::function<std::vector<std::string>()>;

// Reads the mount points from the kernel's mount table (empty when it cannot
// be read).
std::vector<std::string> system_mount_points();

// True for the top of a volume: the empty path or "/", a drive letter
// ("C:"), /Volumes/<name>, a removable-media mount place
// (/media/<user>/<name>, /run/media/<user>/<name>, /mnt/<name>), or any
// mount point listed. Trailing separators are ignored.
bool is_volume_root(const std::filesystem::path& path, const std::vector<std::string>& mount_points);

// The same against the system's mount table.
bool is_volume_root(const std::filesystem::path& path);

}  // namespace offload_core::camera
