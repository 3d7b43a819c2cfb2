/*
 * Creates folders with owner-only access and removes group and other access from an existing one.
 */
#include "platform/private_folders.h"

#include <sys/stat.h>

#include <cerrno>

namespace velk::platform {

void create_private_directories(const std::filesystem::path& path, std::error_code& ec) {
  ec.clear();
  std::filesystem::path level;
  for (const auto& part : path) {
    level /= part;
    if (part.empty() || part == "/" || part == ".") continue;
    if (::mkdir(level.c_str(), 0700) == 0) continue;
    const int err = errno;
    struct stat st {};
    // stat follows links, so a link to a folder counts as an existing level.
    if (err == EEXIST && ::stat(level.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    // EEXIST here means the name is no usable folder, hence ENOTDIR.
    ec = std::error_code(err == EEXIST ? ENOTDIR : err, std::generic_category());
    return;
  }
}

Status make_private(const std::filesystem::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return Error::last_os_error();
  if (!S_ISDIR(st.st_mode)) return Error::from_errno(ENOTDIR);
  if ((st.st_mode & 077) == 0) return {};
  // Masking keeps the owner's own bits: 0755 becomes 0700, 0550 becomes 0500.
  if (::chmod(folder.c_str(), st.st_mode & 0700) != 0) return Error::last_os_error();
  return {};
}

}  // namespace velk::platform
