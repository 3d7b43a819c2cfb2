// Shared set-up of the copy-lane and read-back tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/offload/copy_options.h"
#include "support/faulty_file_io.h"

namespace offload_core::offload::testing {

inline std::string pattern(std::size_t size, std::uint32_t seed = 1) {
  std::string s(size, '\0');
  std::uint32_t x = seed * 2654435761u + 7;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Every progress report, in order (reports come on the calling thread).
struct ProgressLog {
  std::vector<std::pair<std::uint8_t, std::uint64_t>> calls;
  std::uint64_t bytes_in(std::uint8_t phase) const {
    std::uint64_t sum = 0;
    for (auto& [p, n] : calls)
      if (p == phase) sum += n;
    return sum;
  }
  int count(std::uint8_t phase, std::uint64_t bytes) const {
    int n = 0;
    for (auto& c : calls) n += c.first == phase && c.second == bytes;
    return n;
  }
};

// Options with a fault double and a short stall limit, so a stall takes a
// second rather than a minute.
inline CopyOptions fast_options(std::shared_ptr<velk::test::FaultyFileIo> io,
                                std::chrono::nanoseconds limit = std::chrono::seconds(1)) {
  CopyOptions o;
  o.file_io = std::move(io);
  o.stall_limit = limit;
  o.poll_interval = std::chrono::milliseconds(10);
  return o;
}

}  // namespace offload_core::offload::testing
