/*
 * Follows a mount point through the mount table to its block device, then to the whole disk and
 * its facts; a step that finds nothing answers false.
 */
#include "platform/drives/removable_mount.h"

#include "platform/block/device_number.h"
#include "platform/block/physical_disks.h"
#include "platform/mounts/mount_table.h"

namespace velk::platform {

bool is_removable_disk_mount_point(std::string_view mount_point, const DriveRoots& roots) {
  if (mount_point.empty()) return false;
  const auto table = read_mount_table(roots.proc);
  if (!table) return false;
  const MountEntry* covering = nullptr;
  // Runs on after a match, so of two mounts at the same place the later entry is kept.
  for (const auto& entry : *table)
    if (entry.mount_point == mount_point) covering = &entry;
  if (!covering) return false;
  const auto dev = block_device_of_mount(*covering, roots.dev);
  if (!dev) return false;
  const auto disk = whole_disk_of(roots.sys, *dev);
  if (!disk) return false;
  const auto facts = read_disk_facts(roots, *disk);
  return facts && facts->removable && facts->bus != "Disk Image";
}

}  // namespace velk::platform
