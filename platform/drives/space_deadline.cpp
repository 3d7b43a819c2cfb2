#include "platform/drives/space_deadline.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace velk::platform {

std::optional<SpaceFacts> space_within(const std::filesystem::path& path, std::chrono::milliseconds time_limit) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::optional<SpaceFacts> answer;
  };
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, path] {
      auto answer = space_of(path);
      std::lock_guard lock(shared->mutex);
      shared->answer = answer;
      shared->done = true;
      shared->done_cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  std::unique_lock lock(shared->mutex);
  if (!shared->done_cv.wait_for(lock, time_limit, [&] { return shared->done; })) return std::nullopt;
  return shared->answer;
}

}  // namespace velk::platform
