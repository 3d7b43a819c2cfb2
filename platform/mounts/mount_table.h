// The kernel's table of mounted file systems (/proc/self/mountinfo), one
// entry per mount, with the kernel's octal escapes undone.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::platform {

// One line of mountinfo. Text fields are the raw bytes the kernel gave
// (not necessarily UTF-8), escapes undone.
struct MountEntry {
  int mount_id = -1;
  int parent_id = -1;
  unsigned dev_major = 0;   // st_dev of files on this mount; major 0 means
  unsigned dev_minor = 0;   // no block device (tmpfs, nfs, fuse, btrfs...)
  std::string root;         // the folder of the file system shown at the mount point
  std::string mount_point;  // "/media/alice/EOS_DIGITAL"
  std::string fs_type;      // as the kernel names it: "ext4", "vfat", "nfs4", "fuse.sshfs"
  std::string source;       // "/dev/sdb1", "//nas/footage", "server:/export", "tmpfs"
  std::string mount_options;
  std::string super_options;
};

// Undoes the kernel's escapes in a mountinfo field: a backslash followed by
// three octal digits is that byte ("\040" is a blank). Anything else is kept.
std::string unescape_mount_field(std::string_view field);

// Parses mountinfo text in the kernel's order (a later entry can cover an
// earlier one at the same mount point). Malformed lines are skipped.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// Reads <proc_root>/self/mountinfo. None when it cannot be read.
std::optional<std::vector<MountEntry>> read_mount_table(
    const std::filesystem::path& proc_root = "/proc");

}  // namespace velk::platform
