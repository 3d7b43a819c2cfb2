// The records of one card offload run: progress, per-file reports, the card
// report handed back to the command layer, and the per-run tables the set-up
// creates, the file loop fills and the closing stage reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/hash.h"
#include "common/time.h"
#include "engine/card/fault_wording.h"
#include "engine/card/layout_record.h"
#include "engine/journal/journal.h"
#include "platform/pinned_folder.h"

namespace offload_core::card {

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

struct CardReport {
  Layout layout;
  std::vector<std::filesystem::path> destinations;  // roots as the caller passed them
  std::vector<FileReport> files;
  std::filesystem::path card_folder;  // relative to every destination root
  std::vector<std::string> warnings;  // in the order they arose
  std::vector<std::uint8_t> statuses;  // DestStatus values, per destination
  std::vector<bool> hung;              // per destination: stopped responding
  std::uint64_t bytes = 0;
  std::uint64_t skipped = 0;   // already verified everywhere they were needed
  std::uint64_t filtered = 0;  // left out by the skip set
  std::uint64_t clip_files = 0;
  std::uint64_t renamed_bundles = 0;
  std::uint64_t left_on_card = 0;
  bool media_only = false;
  std::uint8_t safety = 0;  // 0 red, 1 amber, 2 green
};

// The run's table entry for one destination, in request order.
struct DestSlot {
  bool usable = false;  // not usable: no copy, no proof file, status 0
  std::optional<journal::Journal> journal;  // present for usable destinations
  std::filesystem::path card_folder;        // root joined with the card folder, as the operator reads it
  // The card folder and its proof folder, held open for the run (usable
  // destinations): every copy and proof file is named through them, never
  // through card_folder, so nothing swapped in on the way can redirect one.
  velk::platform::PinnedFolder card_dir;
  velk::platform::PinnedFolder proof_dir;
  bool hung = false;
  std::optional<std::string> stopped_at;  // the file during which it stopped responding
  std::uint64_t failures = 0;
  std::optional<FaultWording> first_fault;
  std::string example_file;  // the file of the first failure
};

struct RunCounters {
  std::uint64_t changed_files = 0;  // journal entries that no longer matched, once per file
  std::uint64_t size_mismatches = 0;
  std::vector<std::string> zero_byte_camera_files;  // in order
  std::uint64_t zero_listed_clips = 0;
  std::uint64_t skipped = 0;
  std::uint64_t bytes_done = 0;
};

// Per-run tables: one slot per destination, and the current file's flags
// (reset for every file; they become its FileReport's verified list).
struct RunTables {
  std::vector<DestSlot> dests;
  std::vector<bool> current_verified;
  RunCounters counters;

  explicit RunTables(std::size_t dest_count) : dests(dest_count), current_verified(dest_count, false) {}
  void start_file() { current_verified.assign(dests.size(), false); }
};

}  // namespace offload_core::card
