// A lock that every process on the machine sees: an exclusive flock on a
// small lock file, held for as long as the object lives. The lock file is
// removed when the lock is let go, so nothing is left behind.
#pragma once

#include <filesystem>
#include <optional>

#include "common/result.h"

namespace velk::platform {

class FileLock {
 public:
  enum class Outcome {
    Taken,          // the lock is ours
    HeldElsewhere,  // another process, or another lock of this one, holds it
    Unavailable,    // the lock file cannot be made or locked here (read-only or full drive, no locks)
  };

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Takes the lock on `path` (creating the file, mode 0666 before the
  // umask) without waiting. `lock` is set only when the outcome is Taken.
  // Blocks on the drive holding `path`.
  static Outcome try_take(const std::filesystem::path& path, std::optional<FileLock>& lock);

  const std::filesystem::path& path() const { return path_; }

 private:
  FileLock(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  void let_go();

  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace velk::platform
