// Small questions about the volume that holds a path. None of them fails:
// an answer that cannot be had is none or false. Each is read from the
// system at the moment of the call and can block on a drive or server that
// stopped answering, so callers that must not hang run them with a time limit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/volume/mount_record.h"
#include "engine/volume/volume_env.h"

namespace offload_core::volume {

// Bytes free to the user on the volume holding `path` (block size x
// available blocks, 2^64 - 1 when that overflows); none without a record.
std::optional<std::uint64_t> free_space(const std::filesystem::path& path,
                                        const VolumeEnv& env = VolumeEnv::live());

// Total bytes of the volume holding `path`, saturating like free_space.
std::optional<std::uint64_t> total_space(const std::filesystem::path& path,
                                         const VolumeEnv& env = VolumeEnv::live());

// The volume's name: the last component of its mount point, decoded as
// UTF-8 (invalid bytes become U+FFFD) and trimmed of white space; none for
// the system volume ("/"), an empty name or no record.
std::optional<std::string> volume_label(const std::filesystem::path& path,
                                        const VolumeEnv& env = VolumeEnv::live());

// The label rule alone, for a mount point already known.
std::optional<std::string> label_of_mount_point(std::string_view mount_point);

// True when `path` lies on a removable drive's mount root ("/media/<user>/
// <name>", "/run/media/<user>/<name>", "/mnt/<name>", or "/media/<name>"
// for a drive mounted for every user) and no volume is mounted there: the
// root is missing, a dangling symbolic link, or a plain folder left behind
// on the system disk. Writing there would fill the system disk and count it
// as a copy. False for every other path, and for any path below a drive
// mounted at "/media/<name>".
bool mount_missing(const std::filesystem::path& path, const VolumeEnv& env = VolumeEnv::live());

// True when `fs_type` (lower case, portable name) is one of "nfs", "ftp",
// "cifs", "smbfs", "afpfs" or "webdav". Whole names only: "nfs4" is not one;
// map kernel types with fs_type_name first. Part of is_network_mount, which
// is what decides whether a mount is a network share.
bool is_network(std::string_view fs_type);

// True when the mount is a client of a file server: decided by its file-
// system type alone, never by its source, which is whatever text the one who
// mounted it chose (an overlay or a FUSE folder can be given "nas:/share").
// Network types: the kernel's network file systems (nfs, nfs4, cifs, smb3,
// smbfs, ncpfs, coda, afs, ceph, lustre, orangefs; 9p only over tcp or rdma,
// for over virtio it is the folder of a virtual machine's host) and FUSE
// clients of storage elsewhere (sshfs, curlftpfs, davfs2, glusterfs and the
// cloud clients of cloud_mount_service). Overlay, bind, union and every
// other FUSE file system are not network shares.
bool is_network_mount(const velk::platform::MountEntry& mount);

// True when the mount containing `path` is a network share
// (is_network_mount). The mount is chosen on the path's text as given (the
// longest mount point that is the path or a "/"-bounded prefix of it);
// nothing is resolved.
bool is_network_path(const std::filesystem::path& path, const VolumeEnv& env = VolumeEnv::live());

// The cloud synchronisation service whose folder holds `path`: the first
// component (ASCII case-blind) that begins with "googledrive" or equals
// "google drive" gives "Google Drive", begins with "onedrive" "OneDrive",
// begins with "dropbox" "Dropbox", equals "icloud drive" or
// "com~apple~clouddocs" "iCloud Drive". Pure text; touches no disk.
std::optional<std::string> cloud_service(const std::filesystem::path& path);

// The cloud service behind the mount that holds `path` when that mount is a
// cloud client's FUSE file system ("fuse.rclone" "rclone",
// "fuse.google-drive-ocamlfuse" "Google Drive", "fuse.onedriver" "OneDrive",
// "fuse.dbxfs" "Dropbox", "fuse.gcsfuse" "Google Cloud Storage",
// "fuse.s3fs" and "fuse.goofys" "Amazon S3"), or a GNOME online-accounts
// drive under a gvfs mount ("google-drive:..." "Google Drive",
// "onedrive:..." "OneDrive"). Files there are uploaded after they are
// written, so a copy there is not yet a second drive. Reads the mount table.
std::optional<std::string> cloud_mount_service(const std::filesystem::path& path,
                                               const VolumeEnv& env = VolumeEnv::live());

}  // namespace offload_core::volume
