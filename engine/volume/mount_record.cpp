/*
 * Builds a volume's record as a chain of system reads: the nearest existing ancestor, the mount
 * that holds it, then its space counts. A read that gives nothing ends the chain, so a record is
 * never returned half filled. The kernel's type is stored under its portable name, while the
 * record's entry keeps the original.
 */
#include "engine/volume/mount_record.h"

#include "common/text.h"
#include "platform/mounts/mount_of_path.h"
#include "platform/mounts/space.h"

namespace offload_core::volume {

std::string fs_type_name(std::string_view kernel_type) {
  // Lowered first so the exact comparisons match any case: "NFS4" becomes "nfs4", then "nfs".
  std::string t = velk::ascii_lower(kernel_type);
  if (t == "nfs4") return "nfs";
  if (t == "smb3") return "cifs";
  // SFTP and FTP mounts through FUSE.
  if (t == "fuse.sshfs" || t == "sshfs" || t == "fuse.curlftpfs") return "ftp";
  if (t == "davfs" || t == "fuse.davfs" || t == "fuse.davfs2") return "webdav";
  return t;
}

std::optional<MountRecord> statfs_of(const std::filesystem::path& path, const VolumeEnv& env) {
  auto existing = velk::platform::nearest_existing_ancestor(path);
  if (!existing) return std::nullopt;
  auto table = velk::platform::read_mount_table(env.proc);
  if (!table) return std::nullopt;
  auto entry = velk::platform::mount_of_existing_path(*existing, *table);
  if (!entry) return std::nullopt;
  auto space = velk::platform::space_of(*existing);
  if (!space) return std::nullopt;
  MountRecord r;
  r.block_size = space->fragment_size;
  r.blocks = space->blocks;
  r.blocks_available = space->blocks_available;
  r.fs_type = fs_type_name(entry->fs_type);
  r.mount_point = entry->mount_point;
  r.mount_source = entry->source;
  // Moved last, because the lines above still read from the entry.
  r.entry = std::move(*entry);
  return r;
}

}  // namespace offload_core::volume
