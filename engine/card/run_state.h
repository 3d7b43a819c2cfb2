// The state of one card offload run between its stages (internal to the
// run): what the set-up decided, what the file loop fills and what the
// closing stage reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/text.h"
#include "engine/card/folder_choice.h"
#include "engine/card/layout_record.h"
#include "engine/card/offload_card.h"
#include "engine/card/records.h"
#include "engine/clips/clip_plan.h"

namespace offload_core::card {

// A folder as the run's sentences name it: 'path'.
inline std::string quoted_path(const std::filesystem::path& p) { return "'" + velk::path_text(p) + "'"; }

// One listed file: where it is on the card and where it goes.
struct ListedFile {
  std::filesystem::path rel;       // card-relative path as listed
  std::string name;                // "/" name, the journal key
  std::filesystem::path dest_rel;  // path inside the card folder
};

struct RunState {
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
  // (usable destinations). Declared before the claim, whose lock files lie
  // in these folders and are let go first.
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

// Refusals, planning and destination set-up: the state the file loop starts from.
velk::Result<RunState> set_up_run(const std::filesystem::path& card_root,
                                  const std::vector<std::filesystem::path>& destinations, Layout layout,
                                  const std::set<std::string>& skip, const OffloadRunOptions& options);

// Copies and verifies every listed file; fails on a stop or a card read error.
velk::Status run_file_loop(RunState& run, const ProgressCallback& progress, const std::atomic<bool>& stop,
                           const offload::PauseGate& gate, const OffloadRunOptions& options);

// Summaries, proof files, rating, checksums, log, ".complete", last warnings.
CardReport close_run(RunState run, const ProgressCallback& progress, const OffloadRunOptions& options);

}  // namespace offload_core::card
