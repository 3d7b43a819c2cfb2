/*
 * Moves a file into a Trash folder by claiming a name first and renaming second. After creating
 * both subfolders, move_to_trash tries numbered names: each pass creates the info file
 * exclusively, writes and flushes it, and only then renames the file into "files". A name taken in
 * either folder leads to the next number; any other error ends the loop, after an info file made
 * in that pass is unlinked.
 */
#include "platform/desktop/trash.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/text.h"
#include "platform/desktop/xdg_dirs.h"
#include "platform/whole_file.h"

namespace velk::platform {
namespace fs = std::filesystem;
namespace {

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

std::string percent_encoded(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned, since a negative char would index outside kHex. 0xC3 becomes
  // "%C3": the high half is 12, the low half 3.
  for (unsigned char c : bytes) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// mkdir -p with owner-only folders; existing folders keep their mode.
Status make_private_dirs(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  int err = errno;
  if (err == EEXIST) return {};
  // Only a missing parent is worth climbing for. A path without a parent, or one that is its own
  // parent such as "/", ends the recursion.
  if (err != ENOENT || !dir.has_parent_path() || dir.parent_path() == dir) return Error::from_errno(err);
  if (Status parent = make_private_dirs(dir.parent_path()); !parent.ok()) return parent;
  // EEXIST here means that someone else made the folder in the meantime, which serves as well.
  if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return {};
  return Error::last_os_error();
}

std::string candidate(const std::string& name, unsigned long n) {
  return n == 0 ? name : name + " (" + std::to_string(n) + ")";
}

}  // namespace

std::optional<fs::path> home_trash_dir() {
  std::optional<fs::path> data = data_home();
  if (!data) return std::nullopt;
  return *data / "Trash";
}

std::string trash_info_text(const fs::path& original, std::time_t deleted) {
  std::tm local{};
  ::localtime_r(&deleted, &local);
  char when[64];
  // tm_year counts from 1900 and tm_mon from 0, so 100 and 0 print as 2000-01.
  std::snprintf(when, sizeof when, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return "[Trash Info]\nPath=" + percent_encoded(original.string()) + "\nDeletionDate=" + when + "\n";
}

Result<std::string> move_to_trash(const fs::path& file, const fs::path& trash) {
  const std::string name = file.filename().string();
  // A path ending in a slash has an empty file name and is refused here too.
  if (name.empty() || name == "." || name == "..")
    return Error::invalid_input("there is no file to move to the Trash at " + path_text(file));
  const fs::path files = trash / "files";
  const fs::path info = trash / "info";
  for (const fs::path& dir : {files, info})
    if (Status made = make_private_dirs(dir); !made.ok()) return made.error();
  std::error_code ec;
  // absolute() resolves no links, so for a symlink the link itself is recorded and moved, not the
  // file it points to.
  fs::path original = fs::absolute(file, ec);
  if (ec) return Error::from_errno(ec.value());
  const std::string info_text = trash_info_text(original, std::time(nullptr));

  for (unsigned long n = 0;; ++n) {
    const std::string taken = candidate(name, n);
    const fs::path info_file = info / (taken + ".trashinfo");
    int fd = ::open(info_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Error::last_os_error();
    }
    Status written = write_all(fd, info_text);
    // Flushed before the move, so the record of where the file came from is written out before the
    // file leaves its place.
    if (written.ok() && ::fsync(fd) != 0) written = Error::last_os_error();
    ::close(fd);
    if (!written.ok()) {
      ::unlink(info_file.c_str());
      return written.error();
    }
    const fs::path target = files / taken;
    // RENAME_NOREPLACE catches a file already in "files" that has no info file, which the
    // exclusive create above cannot notice.
    if (::renameat2(AT_FDCWD, original.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return taken;
    // Saved at once, because the unlink may overwrite errno.
    int err = errno;
    ::unlink(info_file.c_str());
    if (err != EEXIST) return Error::from_errno(err);
  }
}

}  // namespace velk::platform
