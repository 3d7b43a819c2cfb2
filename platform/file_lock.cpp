#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace velk::platform {
namespace {

// A holder removes the lock file before it lets go, so a file opened just
// before that is no longer the one others lock: try again with the new file.
constexpr int kAttempts = 8;

int flock_retrying(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// One wait for a lock, shared by the caller and the thread that waits: the
// last of the two to let go of it closes the file (and so lets the lock go).
struct LockWait {
  std::mutex mutex;
  std::condition_variable done_cv;
  int fd = -1;
  bool done = false;
  bool abandoned = false;
  int error = 0;  // errno of a failed flock, 0 when the lock was taken
};

}  // namespace

FileLock::FileLock(FileLock&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), remove_file_(other.remove_file_) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    let_go();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    remove_file_ = other.remove_file_;
  }
  return *this;
}

FileLock::~FileLock() { let_go(); }

void FileLock::let_go() {
  if (fd_ < 0) return;
  // Removed while still locked: whoever opens the name next makes a new file.
  if (remove_file_) ::unlink(path_.c_str());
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
      lock.emplace(FileLock(path, fd, true));
      return Outcome::Taken;
    }
    ::close(fd);
  }
  return Outcome::HeldElsewhere;
}

FileLock::Outcome FileLock::take_within(const std::filesystem::path& path, std::chrono::milliseconds limit,
                                        std::optional<FileLock>& lock) {
  lock.reset();
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Outcome::Unavailable;
  if (flock_retrying(fd, LOCK_EX | LOCK_NB) == 0) {
    lock.emplace(FileLock(path, fd, false));
    return Outcome::Taken;
  }
  if (errno != EWOULDBLOCK) {
    ::close(fd);
    return Outcome::Unavailable;
  }
  // flock cannot wait with a time limit: a thread waits, and the kernel
  // hands the lock to a waiter as soon as it is let go, which polling would
  // not get while another process takes it again and again.
  auto wait = std::make_shared<LockWait>();
  wait->fd = fd;
  try {
    std::thread([wait] {
      const int rc = flock_retrying(wait->fd, LOCK_EX);
      const int error = rc == 0 ? 0 : errno;
      std::lock_guard guard(wait->mutex);
      if (wait->abandoned) {
        ::close(wait->fd);
        return;
      }
      wait->error = error;
      wait->done = true;
      wait->done_cv.notify_one();
    }).detach();
  } catch (const std::system_error&) {
    ::close(fd);
    return Outcome::Unavailable;
  }
  std::unique_lock guard(wait->mutex);
  if (!wait->done_cv.wait_for(guard, limit, [&] { return wait->done; })) {
    wait->abandoned = true;
    return Outcome::HeldElsewhere;
  }
  if (wait->error != 0) {
    ::close(fd);
    return Outcome::Unavailable;
  }
  lock.emplace(FileLock(path, fd, false));
  return Outcome::Taken;
}

}  // namespace velk::platform
