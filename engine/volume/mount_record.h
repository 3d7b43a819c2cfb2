// The mount record of the volume that holds a path: its sizes, type, mount
// point and source. Every answer is read from the system at the moment of
// the call; nothing is cached. Calls can block on a drive or server that
// stopped answering.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/volume/volume_env.h"
#include "platform/mounts/mount_table.h"

namespace offload_core::volume {

struct MountRecord {
  std::uint64_t block_size = 0;        // the unit of the counts below (statvfs f_frsize)
  std::uint64_t blocks = 0;            // total blocks
  std::uint64_t blocks_available = 0;  // blocks free to an unprivileged user
  // Lower case; network types under their portable names (see fs_type_name),
  // every other type as the kernel names it ("ext4", "vfat", "exfat").
  std::string fs_type;
  std::string mount_point;   // raw bytes, "/media/alice/EOS_DIGITAL"
  std::string mount_source;  // raw bytes, "/dev/sdb1", "//nas/footage"
  velk::platform::MountEntry entry;  // the mountinfo line, for device lookups
};

// The portable name of a kernel file-system type, lower-cased: nfs/nfs4 ->
// "nfs"; cifs/smb3 -> "cifs"; sshfs and curlftpfs (FUSE) -> "ftp"; davfs ->
// "webdav"; any other type unchanged.
std::string fs_type_name(std::string_view kernel_type);

// The record of the volume holding the nearest existing ancestor of `path`;
// none when there is no such ancestor, the path holds a NUL byte, or the
// mount table or statvfs cannot be read.
std::optional<MountRecord> statfs_of(const std::filesystem::path& path,
                                     const VolumeEnv& env = VolumeEnv::live());

}  // namespace offload_core::volume
