// The progress one file shows while it is copied and read back: the bytes
// moved by the copy lanes mapped onto the file's listed size, with reports
// throttled to one per 8 MiB of shown progress or a change of phase.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/records/records.h"

namespace offload_core::card {

using records::CardProgress;
using records::Phase;

inline constexpr std::uint64_t kProgressStep = 8ull * 1024 * 1024;

class FileProgress {
 public:
  using Report = std::function<void(const CardProgress&)>;

  // `base` has the file's name, done_files, the totals and, as done_bytes,
  // the bytes done before this file. `listed` is the file's listed size and
  // `copies` the number of destinations that need it: the work is
  // listed x (copies + 1), one read of the card and one read-back per copy.
  FileProgress(CardProgress base, std::uint64_t listed, std::uint64_t copies, Report report);

  // What the copy lanes call: `moved` bytes since the last call, in `phase`.
  void on_moved(std::uint8_t phase, std::uint64_t moved);

 private:
  CardProgress base_;
  std::uint64_t listed_;
  std::uint64_t work_;
  std::uint64_t moved_ = 0;
  std::uint64_t zero_listed_ = 0;  // bytes copied of a file listed at 0 bytes
  std::uint64_t last_value_;
  std::uint8_t last_phase_ = 0;
  Report report_;
};

}  // namespace offload_core::card
