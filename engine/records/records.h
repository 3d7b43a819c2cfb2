// The records of one card offload run that other modules read as well: its
// progress, the per-file reports the hash lists are written from, and the
// per-destination statuses. They depend on nothing of the engine, so the
// card run that fills them and the hash lists that read them both sit above.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/hash.h"
#include "common/time.h"

namespace offload_core::records {

// Phases of a run, as the progress callback reports them.
enum class Phase : std::uint8_t { Copying = 0, Verifying = 1, Checking = 2, Paused = 3 };

struct CardProgress {
  std::string current_file;  // card-relative "/" name; empty in the last report
  std::uint64_t done_files = 0;
  std::uint64_t total_files = 0;
  std::uint64_t done_bytes = 0;
  std::uint64_t total_bytes = 0;
  bool sizes_known = true;  // no media file of the listing is listed at 0 bytes
  std::uint8_t phase = static_cast<std::uint8_t>(Phase::Copying);
};

// One listed file, in listing order.
struct FileReport {
  velk::Hash128 hash = 0;                  // 0 when nothing was read
  std::optional<velk::UnixTime> modified;  // the card file's time, when readable
  std::uint64_t bytes = 0;
  std::filesystem::path path;  // inside the card folder on the destinations
  std::vector<bool> verified;  // one flag per destination, in request order

  // False for an index beyond the flags.
  bool verified_on(std::size_t dest) const { return dest < verified.size() && verified[dest]; }
};

// Per-destination statuses of a CardReport.
enum class DestStatus : std::uint8_t { Skipped = 0, Verified = 1, NotVerified = 2 };

}  // namespace offload_core::records
