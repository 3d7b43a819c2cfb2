// Asking for the card's next small files before their turn, so the card
// reader has them on their way while the copies of earlier ones are written
// and read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

#include "engine/card/run_state.h"
#include "platform/file_io/file_io.h"

namespace offload_core::card {

class CardReadAhead {
 public:
  // Files larger than `max_file_bytes` are left to the ordinary read, which
  // streams them anyway.
  CardReadAhead(const RunState& run, velk::platform::FileIo& io, std::uint64_t max_file_bytes)
      : run_(run), io_(io), max_file_bytes_(max_file_bytes) {}

  // Called as listed file `index` is about to be copied: the files after it
  // are asked for, up to kFiles files or kBytes bytes past it.
  void ahead_of(std::size_t index);

  static constexpr std::size_t kFiles = 64;
  static constexpr std::uint64_t kBytes = 64ull * 1024 * 1024;

 private:
  const RunState& run_;
  velk::platform::FileIo& io_;
  std::uint64_t max_file_bytes_;
  std::size_t next_ = 0;  // the first listed file not looked at yet
  std::deque<std::pair<std::size_t, std::uint64_t>> asked_;  // listing index, bytes asked for
  std::uint64_t bytes_ = 0;  // asked for and not copied yet
};

}  // namespace offload_core::card
