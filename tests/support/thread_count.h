// How many threads this test program has now, for tests that check that
// polling a path that does not answer leaves no thread behind.
#pragma once

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace velk::test {

// The "Threads:" line of /proc/self/status; -1 when it cannot be read.
inline int thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// The count once threads that are just ending have ended: waits (up to five
// seconds) while it is above `at_most`.
inline int settled_thread_count(int at_most) {
  int now = thread_count();
  for (int i = 0; i < 100 && now > at_most; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    now = thread_count();
  }
  return now;
}

}  // namespace velk::test
