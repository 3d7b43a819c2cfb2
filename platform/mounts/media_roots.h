// Where the desktop mounts removable drives: "/media/<user>/<name>",
// "/run/media/<user>/<name>" and "/mnt/<name>", and "/media/<name>" for a
// drive mounted for every user (a shared udisks mount, an fstab entry). A
// path under one of these belongs to a drive that may be unplugged, leaving
// an empty folder behind.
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

// "/media/<name>" for a path at or below it: the mount point of a drive
// mounted for every user, if one is mounted there. The text alone cannot
// tell it from a user's folder of drives ("/media/<user>"); only the mount
// table can. None for a path anywhere else.
std::optional<std::string> shared_media_root_of(std::string_view path);

// True when `mount_point` is exactly such a root (no component after the
// name), not counting "/media/<name>": by its text alone that may be a
// user's folder of drives.
bool is_removable_mount_point(std::string_view mount_point);

// True when `mount_point`, a place the mount table lists as mounted, is
// where drives are mounted: such a root, or "/media/<name>".
bool is_drive_mount_point(std::string_view mount_point);

}  // namespace velk::platform
