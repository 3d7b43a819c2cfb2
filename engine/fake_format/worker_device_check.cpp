#include "engine/fake_format/worker_device_check.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>

#include "engine/fake_format/apply_flip.h"
#include "engine/volume/drive_list.h"
#include "platform/block/device_number.h"
#include "platform/block/physical_disks.h"
#include "platform/mounts/mount_table.h"

namespace offload_core::fake_format {

using velk::Error;
using velk::Status;
namespace platform = velk::platform;

namespace {

// Loop devices on files on loop devices: a guard against a looping stack.
constexpr int kMaxLoopDepth = 8;

// The whole disks that hold a device's data. A loop device counts the disks
// that hold the file behind it: a live system runs from an image file on
// the stick it was started from.
std::vector<std::string> disks_holding(const platform::DriveRoots& roots, platform::DeviceNumber dev, int depth = 0) {
  const auto storage = platform::physical_storage_of(roots.sys, dev);
  if (!storage) return {};
  std::vector<std::string> disks = storage->disks;
  if (depth >= kMaxLoopDepth) return disks;
  for (const auto& loop : storage->loops) {
    auto backing = platform::loop_backing_device(roots.dev, loop.loop_name);
    if (!backing && !loop.backing_deleted && !loop.backing_file.empty())
      backing = platform::device_of_path(loop.backing_file);
    if (!backing) continue;
    for (auto& disk : disks_holding(roots, *backing, depth + 1)) disks.push_back(std::move(disk));
  }
  return disks;
}

// Why the partition `device` (device number `dev`) must not be flipped,
// judged from the system's records alone: not a partition, no disk found,
// mounted (unless `mounted_ok`), or on the disk that holds the system. On
// success `disk` is the whole disk's name.
Status partition_refusal(platform::DeviceNumber dev, const std::string& device, const platform::DriveRoots& roots,
                         bool mounted_ok, std::string& disk) {
  if (!platform::is_partition(roots, dev)) {
    return Error::invalid_input("refusing: " + device + " is not a partition of a disk");
  }
  const auto whole = platform::whole_disk_of(roots.sys, dev);
  if (!whole) return Error::invalid_input("refusing: the disk of " + device + " could not be found");
  disk = *whole;

  const auto table = platform::read_mount_table(roots.proc);
  if (!table) return Error::invalid_input("refusing: the list of mounted drives could not be read");
  for (const auto& mount : *table) {
    const auto mounted_dev = platform::block_device_of_mount(mount, roots.dev);
    if (!mounted_dev) continue;
    if (*mounted_dev == dev && !mounted_ok) {
      return Error::invalid_input("refusing: " + device + " is mounted at " + mount.mount_point);
    }
    if (mount.mount_point == "/") {
      const auto system_disks = disks_holding(roots, *mounted_dev);
      if (std::find(system_disks.begin(), system_disks.end(), disk) != system_disks.end()) {
        return Error::invalid_input("refusing: " + device + " is on the disk that holds the system");
      }
    }
  }
  return velk::ok_status();
}

}  // namespace

Status CardPartitionCheck::check(int fd, const std::string& device) const {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) {
    return Error::invalid_input("refusing: " + device + " is not a block device");
  }
  std::string disk;
  const platform::DeviceNumber dev{major(st.st_rdev), minor(st.st_rdev)};
  if (Status refused = partition_refusal(dev, device, roots_, false, disk); !refused.ok()) return refused;

  const auto size = platform::opened_size(fd);
  if (!size) return Error::invalid_input("refusing: the size of " + device + " could not be read");
  if (*size != expected_size_) {
    return Error::invalid_input("refusing: " + device + " holds " + std::to_string(*size) + " bytes, not the " +
                                std::to_string(expected_size_) + " bytes of the card that was checked");
  }

  const auto facts = platform::read_disk_facts(roots_, disk);
  if (!facts || !(facts->removable || facts->bus == "USB" || facts->bus == "SD")) {
    return Error::invalid_input("refusing: " + device + " is not on a removable, USB or SD card drive");
  }
  return velk::ok_status();
}

Status check_card_partition_before_prompt(const std::string& device, bool mounted_ok,
                                          const platform::DriveRoots& roots) {
  struct stat st {};
  if (::lstat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
    return Error::invalid_input("refusing: " + device + " is not a block device");
  }
  std::string disk;
  const platform::DeviceNumber dev{major(st.st_rdev), minor(st.st_rdev)};
  if (Status refused = partition_refusal(dev, device, roots, mounted_ok, disk); !refused.ok()) return refused;
  volume::DriveInfo drive;
  volume::classify_device_drive(drive, platform::read_disk_facts(roots, disk));
  if (!drive_may_be_wrapped(drive)) return Error::invalid_input(kNotRemovableMedia);
  return velk::ok_status();
}

}  // namespace offload_core::fake_format
