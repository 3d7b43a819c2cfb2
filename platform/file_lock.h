// A lock that every process on the machine sees: an exclusive flock on a
// small lock file, held for as long as the object lives. A lock taken with
// try_take removes its file when it is let go, so nothing is left behind; a
// lock taken with take_within keeps its file, so that waiters queue on it.
#pragma once

#include <chrono>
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

  // Takes the lock on `path`, waiting up to `limit` while another holder has
  // it (HeldElsewhere after that). The lock file (mode 0600, never followed
  // through a link) stays in place when the lock is let go: a file removed
  // and made again would let a waiter lock a file nobody else sees. For a
  // lock taken often by several processes, such as the settings'. Blocks on
  // the drive holding `path`; a wait given up leaves a thread that lets the
  // lock go as soon as it gets it.
  static Outcome take_within(const std::filesystem::path& path, std::chrono::milliseconds limit,
                             std::optional<FileLock>& lock);

  const std::filesystem::path& path() const { return path_; }

 private:
  FileLock(std::filesystem::path path, int fd, bool remove_file)
      : path_(std::move(path)), fd_(fd), remove_file_(remove_file) {}
  void let_go();

  std::filesystem::path path_;
  int fd_ = -1;
  bool remove_file_ = true;
};

}  // namespace velk::platform
