// Whether a folder is where a removable disk (a card in a reader, a USB
// stick) is mounted, wherever the system chose to mount it.
#pragma once

#include <string_view>

#include "platform/drives/disk_facts.h"

namespace velk::platform {

// True when `mount_point` (raw bytes, exactly as the mount table lists it)
// is the mount point of a file system whose whole disk reports removable
// media, disk images excepted. The last mount at that place counts, since it
// covers the earlier ones. Reads the mount table and sysfs; never touches
// the mounted file system, so a drive that stopped answering cannot hold it up.
bool is_removable_disk_mount_point(std::string_view mount_point, const DriveRoots& roots = {});

}  // namespace velk::platform
