// Which mount holds a path. These calls touch the file system (stat, statx,
// realpath) and can block on a drive that stopped answering.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/mounts/mount_table.h"

namespace velk::platform {

// The path itself when it exists (following symbolic links), else its
// closest existing parent; none when no parent is left (a relative path
// whose every folder is missing) or the path holds a NUL byte. A folder a
// run has yet to create is thus answered for the folder it will go into.
std::optional<std::filesystem::path> nearest_existing_ancestor(const std::filesystem::path& path);

// The mount whose mount point contains `path` by text alone: the mount point
// is "/", equals the path, or is followed in the path by "/". The longest
// mount point wins; among equal ones the later entry wins, because a later
// mount at the same place covers the earlier one. Null when nothing matches.
const MountEntry* mount_containing_text(const std::vector<MountEntry>& table,
                                        std::string_view path);

// The mount that holds the nearest existing ancestor of `path`: found by the
// mount id statx reports, or, when the table has no such id (or it does not
// fit the path), by the longest mount point that is a prefix of the
// ancestor's canonical path. None when there is no ancestor or no table.
std::optional<MountEntry> mount_of_path(const std::filesystem::path& path,
                                        const std::filesystem::path& proc_root = "/proc");

// The same, for a path already known to exist, against a table read by the caller.
std::optional<MountEntry> mount_of_existing_path(const std::filesystem::path& existing,
                                                 const std::vector<MountEntry>& table);

}  // namespace velk::platform
