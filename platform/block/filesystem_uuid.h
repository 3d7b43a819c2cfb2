// The file system's own identity as written in its superblock: the UUID of
// ext4/btrfs/xfs ("3e6be9de-8139-4a3b-9a1a-3f5d3a8b2f1e"), the volume serial
// of FAT/exFAT ("1234-ABCD") or NTFS ("0123456789ABCDEF"). Unlike st_dev or
// f_fsid it stays the same across insertions and differs between cards.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/block/device_number.h"

namespace velk::platform {

struct FilesystemUuidRoots {
  std::filesystem::path sys = "/sys";
  std::filesystem::path udev_data = "/run/udev/data";
  std::filesystem::path dev = "/dev";
};

// The UUID text of the file system on `dev`, from the first source that
// knows it: the udev database ("E:ID_FS_UUID="), the <dev>/disk/by-uuid
// links, then a read-only superblock probe of the device node (libblkid;
// needs read access to the device, so it mostly helps root and images).
// None when no source knows it. The probe reads the device and can block on
// a drive that stopped answering.
std::optional<std::string> filesystem_uuid_text(DeviceNumber dev,
                                                const FilesystemUuidRoots& roots = {});

// The parts, for tests and for callers that want one source only.
std::optional<std::string> uuid_from_udev_database(DeviceNumber dev,
                                                   const std::filesystem::path& udev_data);
std::optional<std::string> uuid_from_by_uuid_links(const std::string& kernel_name,
                                                   const std::filesystem::path& dev_root);
std::optional<std::string> uuid_from_superblock(const std::filesystem::path& device_node);

}  // namespace velk::platform
