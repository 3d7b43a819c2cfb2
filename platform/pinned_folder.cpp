/*
 * Holds folders open by descriptor and walks down from them one name at a time with openat. Each
 * PinnedFolder owns its descriptor and closes it on destruction or reassignment, unless it was
 * told to keep it. The walk relies on this: every step opens the next level from the current one
 * and then replaces it, so an early return leaks nothing.
 */
#include "platform/pinned_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "common/text.h"

namespace velk::platform {
namespace {

// O_PATH: the folder is only ever a starting point for names below it, so
// it needs no read permission of its own.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

Error walk_error(int err, const std::filesystem::path& at, std::string_view what) {
  Error e = Error::from_errno(err);
  e.message = "'" + path_text(at) + "' " + std::string(what);
  return e;
}

int open_folder_at(int dir, const char* name) {
  int fd;
  do {
    fd = ::openat(dir, name, kFolderFlags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Why `name` in `dir` could not be opened as a folder, in words.
Error why_not_a_folder(int err, int dir, const std::filesystem::path& name, const std::filesystem::path& at) {
  struct stat st {};
  // With O_DIRECTORY and O_NOFOLLOW together, a link can fail with ENOTDIR just as a file does, so
  // the entry itself is examined to tell them apart.
  if ((err == ENOTDIR || err == ELOOP) && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return walk_error(ELOOP, at, "is a link to another place, not a folder");
    return walk_error(ENOTDIR, at, "is a file, not a folder");
  }
  Error e = Error::from_errno(err);
  e.message = "'" + path_text(at) + "': " + e.message;
  return e;
}

}  // namespace

// The source is left with -1, so its destructor closes nothing.
PinnedFolder::PinnedFolder(PinnedFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), device_(other.device_), kept_(std::exchange(other.kept_, false)) {}

PinnedFolder& PinnedFolder::operator=(PinnedFolder&& other) noexcept {
  if (this != &other) {
    close_now();
    fd_ = std::exchange(other.fd_, -1);
    device_ = other.device_;
    kept_ = std::exchange(other.kept_, false);
  }
  return *this;
}

PinnedFolder::~PinnedFolder() { close_now(); }

Result<PinnedFolder> PinnedFolder::duplicate() const {
  if (fd_ < 0) return Error::from_errno(EBADF);
  // Both descriptors refer to the same open folder, but closing one leaves the other usable. The
  // copy starts with kept_ false, whatever this object has.
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Error::last_os_error();
  return PinnedFolder(fd, device_);
}

void PinnedFolder::close_now() {
  if (fd_ >= 0 && !kept_) ::close(fd_);
  fd_ = -1;
  kept_ = false;
}

void PinnedFolder::keep_open_for_good() { kept_ = true; }

std::filesystem::path PinnedFolder::path() const { return "/proc/self/fd/" + std::to_string(fd_); }

Result<PinnedFolder> PinnedFolder::open(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Error::last_os_error();
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    Error e = Error::last_os_error();
    ::close(fd);
    return e;
  }
  return PinnedFolder(fd, st.st_dev);
}

Result<PinnedFolder> PinnedFolder::open_below(const std::filesystem::path& below, bool create,
                                              std::filesystem::path* stopped_at) const {
  // Opening "." gives the walk a descriptor of its own, so replacing current below never closes
  // fd_.
  PinnedFolder current(open_folder_at(fd_, "."), device_);
  if (!current.is_open()) return Error::last_os_error();
  std::filesystem::path walked;
  for (const auto& part : below) {
    if (part.empty() || part == ".") continue;
    walked /= part;
    // Set before the checks, so it includes the failing part: for "a/b/c" with a link at b it is
    // "a/b".
    if (stopped_at) *stopped_at = walked;
    if (part == ".." || part.has_root_directory())
      return walk_error(EINVAL, walked, "leads out of the folder it is meant to be in");

    int fd = open_folder_at(current.fd(), part.c_str());
    if (fd < 0 && errno == ENOENT && create) {
      // EEXIST means something took the name since the first open. The second open then decides
      // whether it is a real folder.
      if (::mkdirat(current.fd(), part.c_str(), 0777) != 0 && errno != EEXIST)
        return why_not_a_folder(errno, current.fd(), part, walked);
      fd = open_folder_at(current.fd(), part.c_str());
    }
    if (fd < 0) return why_not_a_folder(errno, current.fd(), part, walked);
    // next takes ownership before fstat, so both error returns below close fd. Its device stays 0
    // until the real one is known.
    PinnedFolder next(fd, 0);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Error::last_os_error();
    if (st.st_dev != device_) return walk_error(EXDEV, walked, "is another drive mounted inside this one");
    next.device_ = st.st_dev;
    // The move closes the previous level's descriptor.
    current = std::move(next);
  }
  return current;
}

}  // namespace velk::platform
