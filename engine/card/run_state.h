// The state of one card offload run between its stages (internal to the
// run): what the set-up decided, what the file loop fills and what the
// closing stage reads.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/text.h"
#include "engine/card/fault_wording.h"
#include "engine/card/folder_choice.h"
#include "engine/card/layout_record.h"
#include "engine/card/offload_card.h"
#include "engine/card/open_folders.h"
#include "engine/clips/clip_plan.h"
#include "engine/journal/journal.h"
#include "engine/offload/card_reads.h"
#include "engine/offload/watched_call.h"
#include "platform/pinned_folder.h"

namespace offload_core::card {

// The run's table entry for one destination, in request order.
struct DestSlot {
  bool usable = false;  // not usable: no copy, no proof file, status 0
  // Present for usable destinations; shared with the thread that records a
  // copy in it, which may be left in a drive that stopped answering.
  std::shared_ptr<journal::Journal> journal;
  std::filesystem::path card_folder;        // root joined with the card folder, as the operator reads it
  // The card folder and its proof folder, held open for the run (usable
  // destinations): every copy and proof file is named through them, never
  // through card_folder, so nothing swapped in on the way can redirect one.
  velk::platform::PinnedFolder card_dir;
  velk::platform::PinnedFolder proof_dir;
  // The folders below card_dir that the last files went into, held open.
  OpenFolders folders_below;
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

// A folder as the run's sentences name it: 'path'.
inline std::string quoted_path(const std::filesystem::path& p) { return "'" + velk::path_text(p) + "'"; }

// One listed file: where it is on the card and where it goes.
struct ListedFile {
  std::filesystem::path rel;       // card-relative path as listed
  std::string name;                // "/" name, the journal key (velk::exact_name)
  std::filesystem::path dest_rel;  // path inside the card folder
  // The file itself as the listing saw it (a link not followed); none when
  // it could not be asked. Only this file is ever copied under this name.
  std::optional<struct stat> seen;
};

struct RunState {
  // Every call on the card goes through this watch, and every call on a
  // destination outside the copy lanes through `watch`: a card or a drive
  // that stops answering, or a stop, never holds the run up.
  std::shared_ptr<offload::CardReads> card;
  offload::CallWatch watch;
  std::filesystem::path card_root;                  // as the caller passed it
  std::vector<std::filesystem::path> destinations;  // as the caller passed them
  Layout layout;
  std::vector<ListedFile> listing;
  std::uint64_t filtered = 0;
  std::optional<clips::ClipPlan> plan;
  std::uint64_t total_bytes = 0;
  bool sizes_known = true;
  std::optional<std::uint64_t> serial;
  std::filesystem::path card_folder;  // relative to every destination root
  // Per destination: the card folder's parent, held open from the set-up on
  // (usable destinations). The claim holds these folders again for its own
  // lock files.
  std::vector<velk::platform::PinnedFolder> parent_dirs;
  FolderClaim claim;
  std::vector<std::string> warnings;
  RunTables tables;
  std::vector<FileReport> files;

  explicit RunState(std::size_t dest_count) : tables(dest_count) {}

  CardProgress progress_base() const {
    CardProgress p;
    p.total_files = listing.size();
    p.total_bytes = total_bytes;
    p.sizes_known = sizes_known;
    return p;
  }
  bool in_use(std::size_t d) const { return tables.dests[d].usable && !tables.dests[d].hung; }
};

// "destination '{root}' was skipped (nothing copied to it): it did not
// answer for {secs} seconds ..." for a destination given up at the set-up.
std::string unanswered_destination(const std::filesystem::path& root, std::uint64_t secs);

// Refusals, planning and destination set-up: the state the file loop starts from.
velk::Result<RunState> set_up_run(const std::filesystem::path& card_root,
                                  const std::vector<std::filesystem::path>& destinations, Layout layout,
                                  const std::set<std::string>& skip, const OffloadRunOptions& options,
                                  const std::atomic<bool>& stop);

// Copies and verifies every listed file; fails on a stop or a card read error.
velk::Status run_file_loop(RunState& run, const ProgressCallback& progress, const std::atomic<bool>& stop,
                           const offload::PauseGate& gate, const OffloadRunOptions& options);

// Summaries, proof files, rating, checksums, log, ".complete", last warnings.
// Fails only on a stop that found a drive or the card not answering.
velk::Result<CardReport> close_run(RunState run, const ProgressCallback& progress, const OffloadRunOptions& options);

}  // namespace offload_core::card
