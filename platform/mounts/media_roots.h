// Where the desktop mounts removable drives: "/media/<user>/<name>",
// "/run/media/<user>/<name>" and "/mnt/<name>". A path under one of these
// belongs to a drive that may be unplugged, leaving an empty folder behind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velk::platform {

// The mount point a drive would have if `path` lies on one: the root form
// above with its name component, taken from the path's components as
// written (no canonicalisation; repeated "/" collapse). None for a relative
// path, a path elsewhere, or one that stops before the name ("/media/alice").
std::optional<std::string> removable_mount_root_of(std::string_view path);

// True when `mount_point` is exactly such a root (no component after the name).
bool is_removable_mount_point(std::string_view mount_point);

}  // namespace velk::platform
