/*
 * Flushes a whole file system with syncfs, either directly or on a detached thread with a bounded
 * wait.
 */
#include "platform/durability/sync_drive.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace velk::platform {

Status sync_file_system(const std::filesystem::path& path) {
  // O_DIRECTORY makes the open fail unless the path names a folder.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  if (fd < 0) return Error::last_os_error();
  Status result;
  // The error is taken before close, which may overwrite errno.
  if (::syncfs(fd) != 0) result = Error::last_os_error();
  ::close(fd);
  return result;
}

Status sync_file_system_within(const std::filesystem::path& path, std::chrono::nanoseconds limit) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done_cv;
    std::optional<Status> result;
  };
  // Owned jointly with the thread, which may finish long after the caller gave up and returned.
  auto shared = std::make_shared<Shared>();
  std::thread([shared, path] {
    // Runs before the lock is taken; holding the mutex while syncing would keep wait_for from
    // returning at its limit.
    Status s = sync_file_system(path);
    std::lock_guard lock(shared->mutex);
    shared->result = std::move(s);
    shared->done_cv.notify_all();
  }).detach();
  std::unique_lock lock(shared->mutex);
  if (!shared->done_cv.wait_for(lock, limit, [&] { return shared->result.has_value(); }))
    return Error::other("the drive stopped responding while its copies were being made safe to unplug");
  return *shared->result;
}

}  // namespace velk::platform
