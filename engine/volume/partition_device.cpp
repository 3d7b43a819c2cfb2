/*
 * Finds the block device behind a mounted path, and gathers the facts of a device given by name.
 * The first goes through the mount record to the kernel's name; the second needs no mounted path.
 * The text raw_device_path returns can be passed to device_identity.
 */
#include "engine/volume/partition_device.h"

#include "engine/volume/mount_record.h"
#include "platform/block/physical_disks.h"
#include "platform/drives/disk_facts.h"

namespace offload_core::volume {
namespace platform = velk::platform;

std::optional<std::string> raw_device_path(const std::filesystem::path& path, const VolumeEnv& env) {
  auto record = statfs_of(path, env);
  if (!record) return std::nullopt;
  auto dev = platform::block_device_of_mount(record->entry, env.dev);
  if (!dev) return std::nullopt;
  auto name = platform::kernel_name_of(env.sys, *dev);
  if (!name) return std::nullopt;
  return "/dev/" + *name;
}

std::optional<DeviceIdentity> device_identity(const std::string& device, const VolumeEnv& env) {
  std::string name = device;
  // "/dev/sdb1" becomes "sdb1"; a bare "/dev/" becomes empty and is refused below.
  if (name.size() > 4 && name.rfind("/dev/", 0) == 0) name = name.substr(5);
  // Only a single path component passes, so "/dev/mapper/x", cut to "mapper/x", gives none.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
  platform::DriveRoots roots;
  roots.sys = env.sys;
  roots.udev_data = env.udev_data;
  roots.dev = env.dev;
  roots.proc = env.proc;
  const auto dev_text = platform::device_number_of(roots, name);
  if (!dev_text) return std::nullopt;
  auto facts = platform::block_device_facts(roots, *dev_text);
  if (!facts || facts->size_bytes == 0) return std::nullopt;
  DeviceIdentity id;
  id.size = facts->size_bytes;
  id.partition_type = facts->partition_type;
  // A missing label leaves the name empty; it does not fail the identity.
  id.volume_name = platform::file_system_label(roots, *dev_text).value_or("");
  return id;
}

}  // namespace offload_core::volume
