// Asking for the card's next small files before their turn, so the card
// reader has them on their way while the copies of earlier ones are written
// and read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <utility>
#include <vector>

#include "engine/card/run_state.h"

namespace offload_core::card {

class CardReadAhead {
 public:
  // Files larger than `max_file_bytes` are left to the ordinary read, which
  // streams them anyway.
  CardReadAhead(const RunState& run, std::uint64_t max_file_bytes) : run_(run), max_file_bytes_(max_file_bytes) {}

  // Called as listed file `index` is about to be copied: the files after it
  // are asked for, up to kFiles files or kBytes bytes (as listed) past it.
  // The asking happens on the card's read-ahead thread, never on the
  // caller's: files not yet handed over while that thread is busy (a slow
  // or silent card) wait for the next call.
  void ahead_of(std::size_t index);

  static constexpr std::size_t kFiles = 64;
  static constexpr std::uint64_t kBytes = 64ull * 1024 * 1024;

 private:
  const RunState& run_;
  std::uint64_t max_file_bytes_;
  std::size_t next_ = 0;  // the first listed file not looked at yet
  std::deque<std::pair<std::size_t, std::uint64_t>> asked_;  // listing index, bytes asked for
  std::uint64_t bytes_ = 0;  // asked for and not copied yet
  std::vector<std::filesystem::path> waiting_;  // to hand to the read-ahead thread
};

}  // namespace offload_core::card
