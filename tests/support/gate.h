// A gate a test opens once: threads that wait on it (a stand-in for a drive
// that does not answer) are held until the test lets them through.
#pragma once

#include <condition_variable>
#include <mutex>

namespace velk::test {

struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  void wait() {
    std::unique_lock lock(mutex);
    opened.wait(lock, [&] { return open; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    opened.notify_all();
  }
};

}  // namespace velk::test
