// What both benchmarks need of the machine: peak memory, a cold page cache,
// and card-like files of incompressible bytes.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velk::bench {

// The process's peak resident memory since the last reset, in KiB.
inline std::uint64_t peak_rss_kib() {
  std::ifstream st("/proc/self/status");
  std::string line;
  while (std::getline(st, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  return 0;
}

inline void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Writes dirty pages out and drops the page cache (root only); false when it could not.
inline bool drop_caches() {
  ::sync();
  std::ofstream f("/proc/sys/vm/drop_caches");
  f << "3";
  f.flush();
  return static_cast<bool>(f);
}

// A file of `size` pseudo-random bytes from the xorshift state x (advanced).
inline void write_random(const std::filesystem::path& file, std::size_t size, std::uint64_t& x) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  std::vector<std::uint64_t> buf(std::min<std::size_t>(size, 8 << 20) / 8 + 1);
  std::ofstream f(file, std::ios::binary);
  for (std::size_t left = size; left > 0;) {
    for (auto& w : buf) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      w = x;
    }
    const std::size_t n = std::min(left, buf.size() * 8 - 8);
    f.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
}

}  // namespace velk::bench
