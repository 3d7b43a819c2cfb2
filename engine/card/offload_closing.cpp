// The closing stage of a card offload run: what went wrong per destination,
// the proof files, the safety rating, checksums, log, ".complete" and the
// last warnings. Nothing here fails the run; problems lower a destination.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "common/text.h"
#include "engine/card/card_identity.h"
#include "engine/card/listing.h"
#include "engine/card/run_state.h"
#include "engine/card/transfer_log.h"
#include "engine/clips/file_kinds.h"
#include "engine/mhl/hash_lists.h"
#include "engine/offload/dest_result.h"
#include "engine/offload/stall.h"
#include "engine/volume/independence_key.h"
#include "platform/atomic_write.h"
#include "platform/durability/sync_drive.h"

namespace offload_core::card {
namespace fs = std::filesystem;

namespace {

std::string plural(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::string(n == 1 ? one : many);
}

std::string display_name(const fs::path& root) {
  fs::path p = root;
  if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
  return p.has_filename() ? velk::path_text(p.filename()) : velk::path_text(root);
}

constexpr std::string_view kPathsTableFileName = "paths.tsv";
constexpr std::string_view kOneDriveWarning =
    "your verified copies are on the same physical drive, so this is a single point of failure - add a second, "
    "separate drive for a safe-to-format result";

// The names the folders below a destination's card folder hold, each
// folder listed once.
class HeldNames {
 public:
  explicit HeldNames(const velk::platform::PinnedFolder& card_dir) : card_dir_(card_dir) {}

  // True when every level of rel is held under its own name, byte for byte.
  // A drive that folds letter case keeps one name for two that differ only
  // in case, so it holds at most one of them.
  bool holds(const fs::path& rel) {
    fs::path folder;
    for (const auto& part : rel) {
      if (!names_in(folder).contains(part.native())) return false;
      folder /= part;
    }
    return true;
  }

 private:
  const std::set<std::string>& names_in(const fs::path& folder) {
    auto [it, fresh] = names_.try_emplace(folder);
    if (!fresh) return it->second;
    auto opened = card_dir_.open_below(folder, false);
    if (!opened) return it->second;
    std::error_code ec;
    for (fs::directory_iterator entry(opened->path(), ec); !ec && entry != fs::directory_iterator();
         entry.increment(ec))
      it->second.insert(entry->path().filename().native());
    return it->second;
  }

  const velk::platform::PinnedFolder& card_dir_;
  std::map<fs::path, std::set<std::string>> names_;
};

// The verified copies of a group of card files whose names differ only in
// letter case that a destination did not keep apart, in sets that share one
// copy: all of them when one of their names is not held as it is (a drive
// that folds case kept one file for them), otherwise those that are one
// file by device and inode (one folder reached by two names).
std::vector<std::vector<std::size_t>> sharing_one_copy(const RunState& run, std::size_t d,
                                                       const std::vector<std::size_t>& members, HeldNames& held) {
  std::vector<std::size_t> verified;
  for (std::size_t i : members)
    if (run.files[i].verified_on(d)) verified.push_back(i);
  if (verified.size() < 2) return {};
  for (std::size_t i : verified)
    if (!held.holds(run.files[i].path)) return {verified};
  std::map<std::pair<dev_t, ino_t>, std::vector<std::size_t>> by_file;
  for (std::size_t i : verified) {
    struct stat st {};
    if (::lstat((run.tables.dests[d].card_dir.path() / run.files[i].path).c_str(), &st) == 0)
      by_file[{st.st_dev, st.st_ino}].push_back(i);
  }
  std::vector<std::vector<std::size_t>> shared;
  for (auto& [id, same] : by_file)
    if (same.size() > 1) shared.push_back(std::move(same));
  return shared;
}

// Two card files whose names differ only in letter case land on one file on
// a drive that does not tell case apart; the later copy replaced the
// earlier. Neither is counted as verified where that happened. What decides
// is what the drive holds after the copies: their names, read back from the
// folders (inode numbers alone are not kept stable by every file system).
void unverify_case_clashes(RunState& run) {
  std::map<std::string, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < run.files.size(); ++i) groups[case_blind_key(run.files[i].path)].push_back(i);
  std::vector<std::optional<HeldNames>> held(run.destinations.size());
  for (const auto& [key, members] : groups) {
    if (members.size() < 2) continue;
    for (std::size_t d = 0; d < run.destinations.size(); ++d) {
      if (!run.in_use(d)) continue;
      if (!held[d]) held[d].emplace(run.tables.dests[d].card_dir);
      for (const auto& same : sharing_one_copy(run, d, members, *held[d])) {
        DestSlot& slot = run.tables.dests[d];
        for (std::size_t i : same) {
          run.files[i].verified[d] = false;
          ++slot.failures;
        }
        if (!slot.first_fault) {
          slot.first_fault = kDidNotVerify;
          slot.example_file = velk::rel_name(run.files[same[0]].path);
        }
        run.warnings.push_back("'" + velk::rel_name(run.files[same[0]].path) + "' and '" +
                               velk::rel_name(run.files[same[1]].path) +
                               "' differ only in letter case, but " + quoted_path(run.destinations[d]) +
                               " does not tell letter case apart and kept one file for both, so neither is counted "
                               "as verified there - copy this card to a drive that does");
      }
    }
  }
}

void summarise_destinations(RunState& run) {
  const std::size_t n = run.files.size();
  for (std::size_t d = 0; d < run.destinations.size(); ++d) {
    const DestSlot& slot = run.tables.dests[d];
    const std::string name = display_name(run.destinations[d]);
    if (slot.hung) {
      bool others = false;
      for (std::size_t o = 0; o < run.destinations.size(); ++o)
        if (o != d && run.in_use(o)) others = true;
      run.warnings.push_back(name + " stopped responding at " + slot.stopped_at.value_or("") + ": nothing moved for " +
                             std::to_string(offload::stall_limit_secs()) +
                             " seconds, so Velk stopped using it for this card" +
                             (others ? " and carried on with the other destinations" : "") + ". The copy on " + name +
                             " is not complete: check the drive or its network connection, then run the card again.");
    } else if (slot.failures > 0) {
      const std::string head = slot.failures >= n
                                   ? "None of the " + std::to_string(n) + " files verified on " + name
                                   : std::to_string(slot.failures) + " of " + std::to_string(n) +
                                         " files did not verify on " + name;
      const FaultWording fault = slot.first_fault.value_or(kDidNotVerify);
      run.warnings.push_back(head + ": they " + std::string(fault.what) + " (for example " + slot.example_file +
                             "). Likely cause: " + std::string(fault.why) + ".");
    }
  }
}

// The card's empty folders, recreated in a full-structure copy.
void make_empty_folders(RunState& run) {
  if (run.plan) return;
  auto empty = walk_empty_dirs(run.card_root);
  if (!empty || empty->empty()) return;
  for (std::size_t d = 0; d < run.destinations.size(); ++d) {
    if (!run.in_use(d)) continue;
    std::uint64_t failed = 0;
    for (const auto& rel : *empty)
      if (!run.tables.dests[d].card_dir.open_below(rel, true)) ++failed;
    if (failed > 0)
      run.warnings.push_back(std::to_string(failed) + " empty folder" + plural(failed, "", "s") +
                             " from the card could not be made on " + velk::path_text(run.destinations[d]));
  }
}

// A proof file that could not be written, and why.
struct ProofFailure {
  std::string_view file;
  velk::Error error;
};

// A proof file written under its final name. When the write fails, an
// earlier run's file of that name is removed: it must not stand for this run.
std::optional<ProofFailure> write_proof(const fs::path& proof, std::string_view file, velk::Status written) {
  if (written) return std::nullopt;
  ::unlink((proof / file).c_str());
  return ProofFailure{file, written.error()};
}

// The proof folder is made again if it went, below the card folder the run
// holds and never through a link; the proof files are named through it.
std::optional<ProofFailure> write_proof_files(RunState& run, std::size_t d) {
  DestSlot& slot = run.tables.dests[d];
  auto reopened = slot.card_dir.open_below(kProofFolderName, true);
  if (!reopened) return ProofFailure{kProofFolderName, reopened.error()};
  slot.proof_dir = std::move(*reopened);
  const fs::path proof = slot.proof_dir.path();
  if (run.serial) (void)write_identity_files(proof, *run.serial, run.layout);
  std::vector<FileReport> verified;
  for (const auto& f : run.files)
    if (f.verified_on(d)) verified.push_back(f);
  if (auto failed = write_proof(proof, mhl::kManifestFileName,
                                mhl::write_mhl(proof / mhl::kManifestFileName, verified)))
    return failed;
  if (run.plan)
    if (auto failed = write_proof(proof, kPathsTableFileName,
                                  velk::platform::write_file_atomic(proof / kPathsTableFileName,
                                                                    clips::paths_table(*run.plan))))
      return failed;
  return std::nullopt;
}

// The destinations' verdicts while the proof files are written: a
// destination whose proof files were not all written whole is not verified.
struct Verdicts {
  std::vector<offload::DestResult> results;
  std::vector<bool> proof_failed;  // warned already: one sentence per destination

  // Lowers a destination for a proof file it did not get (`file` empty when
  // the drive failed as a whole); true when that took away a verified copy
  // (the rating must then be made again).
  bool lower(RunState& run, std::size_t d, std::string_view file, const velk::Error& error) {
    const bool was_verified = results[d].verified;
    results[d].verified = false;
    if (!proof_failed[d]) {
      proof_failed[d] = true;
      const std::string why = file.empty() ? error.message : std::string(file) + ": " + error.message;
      run.warnings.push_back("the proof files could not be written to " + quoted_path(run.destinations[d]) + " (" +
                             why + "), so the copy there is not counted as verified");
    }
    return was_verified;
  }
  bool all_verified() const {
    return std::all_of(results.begin(), results.end(), [](const offload::DestResult& r) { return r.verified; });
  }
};

// The safety value: verified destinations, and how many separate drives
// hold them. A copy in memory, or on storage that cannot be named, is
// verified but never a separate drive.
struct Rating {
  std::uint8_t safety = 0;
  bool one_drive = false;  // two or more verified copies that count, all on one drive
};

Rating rate(const RunState& run, const std::vector<offload::DestResult>& results, const OffloadRunOptions& options) {
  std::size_t verified = 0;
  std::size_t counted = 0;
  std::set<std::string> keys;
  for (std::size_t d = 0; d < results.size(); ++d) {
    if (!results[d].verified) continue;
    ++verified;
    // The drive the card folder itself is on: where the bytes really are.
    const volume::Independence independence =
        volume::independence_of(run.tables.dests[d].card_dir.path(), options.volumes());
    if (!volume::counts_as_separate_drive(independence.kind)) continue;
    ++counted;
    keys.insert(independence.key);
  }
  if (verified == 0) return {0, false};
  if (verified >= 2 && keys.size() >= 2) return {2, false};
  return {1, counted >= 2};
}

std::vector<std::uint8_t> statuses_of(const RunState& run, const std::vector<offload::DestResult>& results) {
  std::vector<std::uint8_t> statuses(results.size());
  for (std::size_t d = 0; d < results.size(); ++d)
    statuses[d] = static_cast<std::uint8_t>(!run.tables.dests[d].usable ? DestStatus::Skipped
                                            : results[d].verified       ? DestStatus::Verified
                                                                        : DestStatus::NotVerified);
  return statuses;
}

// Checksums, transfer logs and ".complete", with the rating they state. A
// file that cannot be written lowers its destination; the rating is then
// made again and every log written again, so no log states a verdict the
// run did not give. Ends after at most one round per destination.
Rating write_records(RunState& run, Verdicts& verdicts, const OffloadRunOptions& options) {
  const clips::ClipPlan* plan = run.plan ? &*run.plan : nullptr;
  for (;;) {
    const Rating rating = rate(run, verdicts.results, options);
    std::erase(run.warnings, std::string(kOneDriveWarning));
    if (rating.one_drive) run.warnings.emplace_back(kOneDriveWarning);
    bool lowered = false;
    for (std::size_t d = 0; d < run.destinations.size(); ++d) {
      if (!run.in_use(d)) continue;
      const fs::path proof = run.tables.dests[d].proof_dir.path();
      if (auto failed = write_proof(proof, mhl::kChecksumsFileName,
                                    mhl::write_csv(proof / mhl::kChecksumsFileName, run.files, d)))
        lowered = verdicts.lower(run, d, failed->file, failed->error) || lowered;
      if (auto failed = write_proof(proof, kTransferLogFileName,
                                    write_log(proof / kTransferLogFileName, run.layout,
                                              run.tables.dests[d].card_folder, run.files, d, rating.safety, plan,
                                              run.warnings)))
        lowered = verdicts.lower(run, d, failed->file, failed->error) || lowered;
    }
    if (lowered) continue;
    if (!verdicts.all_verified()) return rating;

    for (std::size_t d = 0; d < run.destinations.size(); ++d) {
      const fs::path proof = run.tables.dests[d].proof_dir.path();
      if (auto failed = write_proof(proof, kCompleteFileName,
                                    velk::platform::write_file_atomic(proof / kCompleteFileName, kCompleteText)))
        lowered = verdicts.lower(run, d, failed->file, failed->error) || lowered;
    }
    if (!lowered) return rating;
    // Not every destination verified after all: no marker anywhere.
    for (std::size_t d = 0; d < run.destinations.size(); ++d)
      ::unlink((run.tables.dests[d].proof_dir.path() / kCompleteFileName).c_str());
  }
}

void add_final_warnings(RunState& run) {
  const auto& zero = run.tables.counters.zero_byte_camera_files;
  const std::uint64_t n = zero.size();
  if (n > 0)
    run.warnings.push_back(std::to_string(n) + " camera file" + plural(n, "", "s") +
                           " came off the card with no data (0 bytes), for example " + zero.front() +
                           ". Velk cannot vouch for " + plural(n, "it", "them") +
                           ", so this card has no verified copy: do not format it until the clips have been checked "
                           "on the card itself");
  const std::uint64_t z = run.tables.counters.zero_listed_clips;
  if (n < z)
    run.warnings.push_back("the card listed " + std::to_string(z - n) + " camera clip" + plural(z - n, "", "s") +
                           " at 0 bytes, so Velk could not check there was room on the destinations beforehand. If a "
                           "drive fills up, the copy stops and the card is not verified");
  const std::uint64_t m = run.tables.counters.size_mismatches;
  if (m > 0)
    run.warnings.push_back(std::to_string(m) + " file" + plural(m, "", "s") +
                           " on the card listed a different size from what Velk read; the sizes in this report are "
                           "the bytes actually copied");
  std::uint64_t empty_others = 0;
  for (const auto& f : run.files)
    if (f.bytes == 0 && !(f.path.has_filename() && clips::is_media_name(velk::path_text(f.path.filename()))))
      ++empty_others;
  if (empty_others > 0)
    run.warnings.push_back(std::to_string(empty_others) + " file(s) are 0 bytes - check they are intentional");
}

}  // namespace

CardReport close_run(RunState run, const ProgressCallback& progress, const OffloadRunOptions& options) {
  const std::size_t dest_count = run.destinations.size();
  unverify_case_clashes(run);
  summarise_destinations(run);

  if (progress) {
    CardProgress p = run.progress_base();
    p.done_files = p.total_files;
    p.done_bytes = run.tables.counters.bytes_done;
    p.phase = static_cast<std::uint8_t>(Phase::Verifying);
    progress(p);
  }

  Verdicts verdicts{std::vector<offload::DestResult>(dest_count), std::vector<bool>(dest_count, false)};
  for (std::size_t d = 0; d < dest_count; ++d) {
    verdicts.results[d].path = run.tables.dests[d].card_folder;
    verdicts.results[d].verified =
        !run.files.empty() &&
        std::all_of(run.files.begin(), run.files.end(), [d](const FileReport& f) { return f.verified_on(d); });
  }

  const std::uint64_t changed = run.tables.counters.changed_files;
  if (changed > 0)
    run.warnings.push_back(std::to_string(changed) + " file" + plural(changed, "", "s") +
                           " had changed on the card since the last copy (a camera rewrites its index when it records "
                           "more) and " + plural(changed, "was", "were") + " copied again");

  make_empty_folders(run);

  for (std::size_t d = 0; d < dest_count; ++d) {
    if (!run.in_use(d)) continue;
    if (auto failed = write_proof_files(run, d)) {
      verdicts.lower(run, d, failed->file, failed->error);
      continue;
    }
    // Renames, journal and proof files must reach the medium before the card
    // is called safe: sets pull drives without ejecting them.
    if (!verdicts.results[d].verified) continue;
    DestSlot& slot = run.tables.dests[d];
    if (auto s = velk::platform::sync_file_system_within(slot.card_dir.path(), options.copy.stall_limit); !s) {
      // The flush may still be waiting in the drive, naming the folder.
      slot.card_dir.keep_open_for_good();
      verdicts.lower(run, d, "", s.error());
    }
  }

  const std::uint8_t safety = write_records(run, verdicts, options).safety;
  const std::vector<std::uint8_t> statuses = statuses_of(run, verdicts.results);

  add_final_warnings(run);

  CardReport report;
  report.layout = std::move(run.layout);
  report.destinations = run.destinations;
  report.files = std::move(run.files);
  report.card_folder = run.card_folder;
  report.warnings = std::move(run.warnings);
  report.statuses = statuses;
  for (const auto& slot : run.tables.dests) report.hung.push_back(slot.hung);
  report.bytes = run.tables.counters.bytes_done;
  report.skipped = run.tables.counters.skipped;
  report.filtered = run.filtered;
  if (run.plan) {
    report.clip_files = run.plan->placed;
    report.renamed_bundles = run.plan->renamed_bundles.size();
    report.left_on_card = run.plan->left.size();
  }
  report.media_only = report.layout.media_only;
  report.safety = safety;
  return report;
}

}  // namespace offload_core::card
