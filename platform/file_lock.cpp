#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace velk::platform {
namespace {

// A holder removes the lock file before it lets go, so a file opened just
// before that is no longer the one others lock: try again with the new file.
constexpr int kAttempts = 8;

}  // namespace

FileLock::FileLock(FileLock&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    let_go();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() { let_go(); }

void FileLock::let_go() {
  if (fd_ < 0) return;
  // Removed while still locked: whoever opens the name next makes a new file.
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

FileLock::Outcome FileLock::try_take(const std::filesystem::path& path, std::optional<FileLock>& lock) {
  lock.reset();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    int fd;
    do {
      // O_NOFOLLOW: a link planted under the lock's name is not followed.
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Outcome::Unavailable;
    int rc;
    do {
      rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      const int err = errno;
      ::close(fd);
      return err == EWOULDBLOCK ? Outcome::HeldElsewhere : Outcome::Unavailable;
    }
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      lock.emplace(FileLock(path, fd));
      return Outcome::Taken;
    }
    ::close(fd);
  }
  return Outcome::HeldElsewhere;
}

}  // namespace velk::platform
