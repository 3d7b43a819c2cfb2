/*
 * Finds the mount table entry that holds a path, even one not yet created. The path is first cut
 * back to an ancestor that exists, then the table is read, and the entry is looked up by the
 * kernel's mount id, with a comparison of canonical text as the fallback. Each step that fails
 * ends the search with no result.
 */
#include "platform/mounts/mount_of_path.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace velk::platform {
namespace {

bool has_nul(const std::filesystem::path& p) {
  return p.native().find('\0') != std::string::npos;
}

bool exists_following_links(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

bool mount_point_contains(std::string_view mount_point, std::string_view path) {
  if (mount_point == "/") return true;
  if (path.size() < mount_point.size() || path.substr(0, mount_point.size()) != mount_point) {
    return false;
  }
  // The character after the prefix must be a slash: "/mnt/a" contains "/mnt/a/x" but not
  // "/mnt/ab".
  return path.size() == mount_point.size() || path[mount_point.size()] == '/';
}

std::optional<std::string> canonical_text(const std::filesystem::path& p) {
  // Given a null buffer, realpath allocates the result with malloc, so it has to be released with
  // free.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(p.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

std::optional<int> statx_mount_id(const std::filesystem::path& p) {
  struct statx sx;
  if (::statx(AT_FDCWD, p.c_str(), 0, STATX_MNT_ID, &sx) != 0) return std::nullopt;
  // A kernel that doesn't know this field still succeeds but leaves its bit clear, and the id
  // would then be meaningless.
  if ((sx.stx_mask & STATX_MNT_ID) == 0) return std::nullopt;
  return static_cast<int>(sx.stx_mnt_id);
}

}  // namespace

std::optional<std::filesystem::path> nearest_existing_ancestor(const std::filesystem::path& path) {
  // The system calls stop reading at a NUL and would test a shorter, different path.
  if (has_nul(path)) return std::nullopt;
  std::filesystem::path p = path;
  while (!p.empty()) {
    if (exists_following_links(p)) return p;
    auto parent = p.parent_path();
    // The parent of "/" is "/" itself, so without this check the loop would not end. A relative
    // "a/b" goes to "a" and then to the empty path, which ends the loop.
    if (parent == p) return std::nullopt;
    p = std::move(parent);
  }
  return std::nullopt;
}

// The result points into the table, so it's valid only while the table lives unchanged.
const MountEntry* mount_containing_text(const std::vector<MountEntry>& table,
                                        std::string_view path) {
  const MountEntry* best = nullptr;
  for (const auto& e : table) {
    if (!mount_point_contains(e.mount_point, path)) continue;
    if (best == nullptr || e.mount_point.size() >= best->mount_point.size()) best = &e;
  }
  return best;
}

std::optional<MountEntry> mount_of_existing_path(const std::filesystem::path& existing,
                                                 const std::vector<MountEntry>& table) {
  auto canonical = canonical_text(existing);
  if (auto id = statx_mount_id(existing)) {
    for (const auto& e : table) {
      // The id must also fit the path: a table from elsewhere (another
      // namespace, a test's fixture) may reuse the number for another mount.
      if (e.mount_id == *id && canonical && mount_point_contains(e.mount_point, *canonical)) {
        return e;
      }
    }
  }
  if (!canonical) return std::nullopt;
  if (const MountEntry* e = mount_containing_text(table, *canonical)) return *e;
  return std::nullopt;
}

std::optional<MountEntry> mount_of_path(const std::filesystem::path& path,
                                        const std::filesystem::path& proc_root) {
  auto existing = nearest_existing_ancestor(path);
  if (!existing) return std::nullopt;
  auto table = read_mount_table(proc_root);
  if (!table) return std::nullopt;
  return mount_of_existing_path(*existing, *table);
}

}  // namespace velk::platform
