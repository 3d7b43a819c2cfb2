// From a block device to the physical disks that hold its data, through
// sysfs: a partition belongs to its whole disk; a device-mapper, md, LUKS or
// LVM device lists the devices it is built on in "slaves/"; a loop device
// stands on a file, which the caller must place on its own disk.
//
// Nothing here is cached: disk names are reused after a drive is unplugged,
// and each answer must describe the drives plugged in now.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/block/device_number.h"

namespace velk::platform {

// The sysfs folder of a block device (<sys_root>/dev/block/M:m resolved),
// or none when the device is not known there.
std::optional<std::filesystem::path> sysfs_device_dir(const std::filesystem::path& sys_root,
                                                      DeviceNumber dev);

// The kernel name of a block device ("sdb1", "dm-0", "loop3").
std::optional<std::string> kernel_name_of(const std::filesystem::path& sys_root, DeviceNumber dev);

// The kernel name of the whole disk a device belongs to: "sdb" for sdb1,
// "nvme0n1" for nvme0n1p2, the device itself when it is no partition.
std::optional<std::string> whole_disk_of(const std::filesystem::path& sys_root, DeviceNumber dev);

// A loop device among the bottom devices, with its backing file as the
// kernel reports it (the path given when it was set up).
struct LoopLeaf {
  std::string loop_name;      // "loop3"
  std::string backing_file;   // "/home/alice/card.img", without the "(deleted)" mark
  bool backing_deleted = false;  // the kernel marks the file as unlinked
};

// The bottom of a device's stack.
struct PhysicalStorage {
  std::vector<std::string> disks;  // whole physical disks, sorted, no duplicates
  std::vector<LoopLeaf> loops;     // loop devices, sorted by name
};

// True for the kernel name of a disk that lives in memory and is lost at
// shutdown: a compressed RAM disk ("zram0") or a RAM disk ("ram0").
bool is_memory_disk(std::string_view kernel_name);

// Follows the device to the bottom of its stack. A holder whose slaves
// cannot be read counts as a disk of its own. None when the device is not
// in sysfs at all.
std::optional<PhysicalStorage> physical_storage_of(const std::filesystem::path& sys_root,
                                                   DeviceNumber dev);

// The device number of the file system that holds a loop device's backing
// file, asked of the loop device itself (exact even when the file was moved
// or deleted). Needs read access to <dev_root>/<loop_name>; none otherwise.
std::optional<DeviceNumber> loop_backing_device(const std::filesystem::path& dev_root,
                                                const std::string& loop_name);

}  // namespace velk::platform
