// The closing stage of a card offload run: what went wrong per destination,
// the proof files, the safety rating, checksums, log, ".complete" and the
// last warnings. Nothing here fails the run; problems lower a destination.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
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

// A proof file that could not be written, and why.
struct ProofFailure {
  std::string_view file;
  velk::Error error;
};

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

// The run's file records while the proof files are written: one vector,
// shared with every job that writes them (a job may outlive the run).
using SharedFiles = std::shared_ptr<std::vector<FileReport>>;

// The closing stage's state: the verdicts, the destinations that stopped
// answering during it (used no more), the drive each card folder is on, and
// the run's file records once their verdicts are settled.
struct Closing {
  RunState& run;
  Verdicts verdicts;
  std::vector<bool> silent;
  std::vector<volume::Independence> independence;
  SharedFiles files;

  bool in_use(std::size_t d) const { return run.in_use(d) && !silent[d]; }

  // A destination that did not answer: its copy is not counted, and nothing
  // more is written to it.
  void give_up(std::size_t d) {
    silent[d] = true;
    verdicts.lower(run, d, "",
                   velk::Error::other("it did not answer for " +
                                      std::to_string(offload::whole_stall_secs(run.watch.stall_limit)) + " seconds"));
  }
};

template <class R>
using DestJob = std::function<R(offload::Activity&)>;

// Runs the job `job_for` gives for each destination in use (none: nothing
// to do there), each on a thread of its own under the run's watch; a
// destination that does not answer is given up. Fails only on a stop.
template <class R, class JobFor>
velk::Result<std::vector<std::optional<R>>> on_each_destination(Closing& c, JobFor job_for) {
  const std::size_t n = c.run.destinations.size();
  offload::WatchedCalls<R> calls(c.run.watch);
  std::vector<std::optional<std::size_t>> call_of(n);
  for (std::size_t d = 0; d < n; ++d) {
    if (!c.in_use(d)) continue;
    std::optional<DestJob<R>> job = job_for(d);
    if (job) call_of[d] = calls.start(std::move(*job));
  }
  auto outcomes = calls.wait_all();
  std::vector<std::optional<R>> answers(n);
  for (std::size_t d = 0; d < n; ++d) {
    if (!call_of[d]) continue;
    auto& outcome = outcomes[*call_of[d]];
    if (outcome.end == offload::CallEnd::Stopped) return velk::Error::interrupted(std::string(kStoppedBetweenFiles));
    if (outcome.answered())
      answers[d] = std::move(outcome.value);
    else
      c.give_up(d);
  }
  return answers;
}

// A folder of the run held open a second time for a job that may outlive
// the run; null when no descriptor is left for it.
std::shared_ptr<const velk::platform::PinnedFolder> held(const velk::platform::PinnedFolder& folder) {
  auto dup = folder.duplicate();
  if (!dup) return nullptr;
  return std::make_shared<const velk::platform::PinnedFolder>(std::move(*dup));
}

const velk::Error kNoDescriptor = velk::Error::other("no file descriptor was left to reach it");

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
// letter case (file index, path below the card folder) that a destination
// did not keep apart, in sets that share one copy: all of them when one of
// their names is not held as it is (a drive that folds case kept one file
// for them), otherwise those that are one file by device and inode (one
// folder reached by two names).
using Member = std::pair<std::size_t, fs::path>;
std::vector<std::vector<std::size_t>> sharing_one_copy(const std::vector<Member>& verified, HeldNames& held,
                                                       const fs::path& card_dir) {
  if (verified.size() < 2) return {};
  std::vector<std::size_t> all;
  for (const auto& [i, path] : verified) all.push_back(i);
  for (const auto& [i, path] : verified)
    if (!held.holds(path)) return {all};
  std::map<std::pair<dev_t, ino_t>, std::vector<std::size_t>> by_file;
  for (const auto& [i, path] : verified) {
    struct stat st {};
    if (::lstat((card_dir / path).c_str(), &st) == 0) by_file[{st.st_dev, st.st_ino}].push_back(i);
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
velk::Status unverify_case_clashes(Closing& c) {
  RunState& run = c.run;
  std::map<std::string, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < run.files.size(); ++i) groups[case_blind_key(run.files[i].path)].push_back(i);
  std::erase_if(groups, [](const auto& g) { return g.second.size() < 2; });
  if (groups.empty()) return {};

  // The sets sharing one copy, asked on each drive.
  using Shared = std::vector<std::vector<std::size_t>>;
  auto shared = on_each_destination<Shared>(c, [&](std::size_t d) -> std::optional<DestJob<Shared>> {
    std::vector<std::vector<Member>> verified;
    for (const auto& [key, members] : groups) {
      std::vector<Member> here;
      for (std::size_t i : members)
        if (run.files[i].verified_on(d)) here.emplace_back(i, run.files[i].path);
      if (here.size() > 1) verified.push_back(std::move(here));
    }
    if (verified.empty()) return std::nullopt;
    auto dir = held(run.tables.dests[d].card_dir);
    return DestJob<Shared>([dir, verified](offload::Activity& moved) {
      Shared found;
      if (!dir) return found;
      HeldNames names(*dir);
      for (const auto& group : verified) {
        for (auto& same : sharing_one_copy(group, names, dir->path())) found.push_back(std::move(same));
        ++moved;
      }
      return found;
    });
  });
  if (!shared) return shared.error();

  for (std::size_t d = 0; d < run.destinations.size(); ++d) {
    if (!c.in_use(d) || !(*shared)[d]) continue;
    for (const auto& same : *(*shared)[d]) {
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
                             velk::rel_name(run.files[same[1]].path) + "' differ only in letter case, but " +
                             quoted_path(run.destinations[d]) +
                             " does not tell letter case apart and kept one file for both, so neither is counted "
                             "as verified there - copy this card to a drive that does");
    }
  }
  return {};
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

// The card's empty folders, recreated in a full-structure copy. A card that
// does not answer now counts as one without empty folders.
velk::Status make_empty_folders(Closing& c) {
  RunState& run = c.run;
  if (run.plan) return {};
  auto empty = run.card->call<std::vector<fs::path>>(
      [root = run.card_root](offload::Activity&) { return walk_empty_dirs(root); }, "its empty folders were listed");
  if (!empty) return empty.error().is_stop() ? velk::Status(empty.error()) : velk::Status{};
  if (empty->empty()) return {};
  auto folders = std::make_shared<const std::vector<fs::path>>(std::move(*empty));
  auto failed = on_each_destination<std::uint64_t>(c, [&](std::size_t d) -> std::optional<DestJob<std::uint64_t>> {
    auto dir = held(run.tables.dests[d].card_dir);
    return DestJob<std::uint64_t>([dir, folders](offload::Activity& moved) {
      std::uint64_t not_made = 0;
      for (const auto& rel : *folders) {
        if (!dir || !dir->open_below(rel, true)) ++not_made;
        ++moved;
      }
      return not_made;
    });
  });
  if (!failed) return failed.error();
  for (std::size_t d = 0; d < run.destinations.size(); ++d)
    if (const auto& n = (*failed)[d]; n && *n > 0)
      run.warnings.push_back(std::to_string(*n) + " empty folder" + plural(*n, "", "s") +
                             " from the card could not be made on " + velk::path_text(run.destinations[d]));
  return {};
}

// A proof file written under its final name. When the write fails, an
// earlier run's file of that name is removed: it must not stand for this run.
std::optional<ProofFailure> write_proof(const fs::path& proof, std::string_view file, velk::Status written) {
  if (written) return std::nullopt;
  ::unlink((proof / file).c_str());
  return ProofFailure{file, written.error()};
}

// What one destination's proof files came to.
struct ProofWork {
  std::optional<ProofFailure> failed;
  velk::platform::PinnedFolder proof_dir;  // when it could be opened
  velk::Status synced;
  volume::Independence independence;
};

struct ProofInput {
  std::optional<std::uint64_t> serial;
  Layout layout;
  std::optional<clips::ClipPlan> plan;
  volume::VolumeEnv env;
};

// The proof folder is made again if it went, below the card folder the run
// holds and never through a link; the proof files are named through it.
// Renames, journal and proof files must then reach the medium before the
// card is called safe (sets pull drives without ejecting them). Runs on a
// thread of its own: owns everything it touches.
ProofWork write_proof_files(const velk::platform::PinnedFolder& card_dir, const ProofInput& in,
                            const std::vector<FileReport>& files, std::size_t d, bool make_durable,
                            offload::Activity& moved) {
  ProofWork out;
  auto reopened = card_dir.open_below(kProofFolderName, true);
  if (!reopened) {
    out.failed = ProofFailure{kProofFolderName, reopened.error()};
    return out;
  }
  out.proof_dir = std::move(*reopened);
  const fs::path proof = out.proof_dir.path();
  if (in.serial) (void)write_identity_files(proof, *in.serial, in.layout);
  ++moved;
  out.failed = write_proof(proof, mhl::kManifestFileName,
                           mhl::write_destination_mhl(proof / mhl::kManifestFileName, files, d));
  ++moved;
  if (!out.failed && in.plan)
    out.failed = write_proof(proof, kPathsTableFileName,
                             velk::platform::write_file_atomic(proof / kPathsTableFileName,
                                                               clips::paths_table(*in.plan)));
  ++moved;
  if (!out.failed && make_durable) out.synced = velk::platform::sync_file_system(card_dir.path());
  ++moved;
  // The drive the card folder itself is on: where the bytes really are.
  out.independence = volume::independence_of(card_dir.path(), in.env);
  return out;
}

velk::Status write_all_proof_files(Closing& c, const OffloadRunOptions& options) {
  RunState& run = c.run;
  auto in = std::make_shared<ProofInput>(ProofInput{run.serial, run.layout, run.plan, options.volumes()});
  std::shared_ptr<const std::vector<FileReport>> files = c.files;
  auto work = on_each_destination<ProofWork>(c, [&](std::size_t d) -> std::optional<DestJob<ProofWork>> {
    auto dir = held(run.tables.dests[d].card_dir);
    const bool durable = c.verdicts.results[d].verified;
    return DestJob<ProofWork>([dir, in, files, d, durable](offload::Activity& moved) {
      if (!dir) return ProofWork{ProofFailure{kProofFolderName, kNoDescriptor}, {}, {}, {}};
      return write_proof_files(*dir, *in, *files, d, durable, moved);
    });
  });
  if (!work) return work.error();
  for (std::size_t d = 0; d < run.destinations.size(); ++d) {
    auto& w = (*work)[d];
    if (!w) continue;
    if (w->proof_dir.is_open()) run.tables.dests[d].proof_dir = std::move(w->proof_dir);
    c.independence[d] = w->independence;
    if (w->failed)
      c.verdicts.lower(run, d, w->failed->file, w->failed->error);
    else if (!w->synced)
      c.verdicts.lower(run, d, "", w->synced.error());
  }
  return {};
}

// The safety value: verified destinations, and how many separate drives
// hold them. A copy in memory, or on storage that cannot be named, is
// verified but never a separate drive.
struct Rating {
  std::uint8_t safety = 0;
  bool one_drive = false;  // two or more verified copies that count, all on one drive
};

Rating rate(const Closing& c) {
  const auto& results = c.verdicts.results;
  std::size_t verified = 0;
  std::size_t counted = 0;
  std::set<std::string> keys;
  for (std::size_t d = 0; d < results.size(); ++d) {
    if (!results[d].verified) continue;
    ++verified;
    const volume::Independence& independence = c.independence[d];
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

// Writes, or removes, one small proof file on every destination in use that
// `wanted` picks, each on a thread of its own; the failures, per destination.
using Failures = std::vector<ProofFailure>;

template <class Wanted, class Write>
velk::Result<std::vector<std::optional<Failures>>> on_each_proof_folder(Closing& c, Wanted wanted, Write write) {
  return on_each_destination<Failures>(c, [&](std::size_t d) -> std::optional<DestJob<Failures>> {
    if (!wanted(d)) return std::nullopt;
    auto dir = held(c.run.tables.dests[d].proof_dir);
    auto job = write(d);
    return DestJob<Failures>([dir, job](offload::Activity& moved) {
      if (!dir) return Failures{ProofFailure{kProofFolderName, kNoDescriptor}};
      return job(dir->path(), moved);
    });
  });
}

// Checksums, transfer logs and ".complete", with the rating they state. A
// file that cannot be written lowers its destination; the rating is then
// made again and every log written again, so no log states a verdict the
// run did not give. Ends after at most one round per destination. Fails
// only on a stop.
velk::Result<Rating> write_records(Closing& c) {
  RunState& run = c.run;
  std::shared_ptr<const std::vector<FileReport>> files = c.files;
  auto plan = run.plan ? std::make_shared<const clips::ClipPlan>(*run.plan) : nullptr;
  const auto apply = [&](const std::vector<std::optional<Failures>>& failures) {
    bool lowered = false;
    for (std::size_t d = 0; d < failures.size(); ++d)
      if (failures[d])
        for (const auto& f : *failures[d]) lowered = c.verdicts.lower(run, d, f.file, f.error) || lowered;
    return lowered;
  };
  for (;;) {
    const Rating rating = rate(c);
    std::erase(run.warnings, std::string(kOneDriveWarning));
    if (rating.one_drive) run.warnings.emplace_back(kOneDriveWarning);
    auto warnings = std::make_shared<const std::vector<std::string>>(run.warnings);
    auto written = on_each_proof_folder(
        c, [](std::size_t) { return true; },
        [&](std::size_t d) {
          return [d, files, plan, warnings, layout = run.layout, card_folder = run.tables.dests[d].card_folder,
                  safety = rating.safety](const fs::path& proof, offload::Activity& moved) {
            Failures failed;
            if (auto f = write_proof(proof, mhl::kChecksumsFileName,
                                     mhl::write_csv(proof / mhl::kChecksumsFileName, *files, d)))
              failed.push_back(*f);
            ++moved;
            if (auto f = write_proof(proof, kTransferLogFileName,
                                     write_log(proof / kTransferLogFileName, layout, card_folder, *files, d, safety,
                                               plan.get(), *warnings)))
              failed.push_back(*f);
            return failed;
          };
        });
    if (!written) return written.error();
    if (apply(*written)) continue;
    if (!c.verdicts.all_verified()) return rating;

    auto marked = on_each_proof_folder(
        c, [](std::size_t) { return true; },
        [](std::size_t) {
          return [](const fs::path& proof, offload::Activity&) {
            Failures failed;
            if (auto f = write_proof(proof, kCompleteFileName,
                                     velk::platform::write_file_atomic(proof / kCompleteFileName, kCompleteText)))
              failed.push_back(*f);
            return failed;
          };
        });
    if (!marked) return marked.error();
    if (!apply(*marked)) return rating;
    // Not every destination verified after all: no marker anywhere.
    auto removed = on_each_proof_folder(
        c, [](std::size_t) { return true; },
        [](std::size_t) {
          return [](const fs::path& proof, offload::Activity&) {
            ::unlink((proof / kCompleteFileName).c_str());
            return Failures{};
          };
        });
    if (!removed) return removed.error();
  }
}

void add_final_warnings(RunState& run, const std::vector<FileReport>& files) {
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
  for (const auto& f : files)
    if (f.bytes == 0 && !(f.path.has_filename() && clips::is_media_name(velk::path_text(f.path.filename()))))
      ++empty_others;
  if (empty_others > 0)
    run.warnings.push_back(std::to_string(empty_others) + " file(s) are 0 bytes - check they are intentional");
}

// The file records for the report: the shared vector itself once no job
// holds it any more, else a copy (a job left in a drive that stopped
// answering may still be reading it).
std::vector<FileReport> take_files(SharedFiles& files) {
  if (files.use_count() == 1) {
    // Every other owner let go with a release; see their reads as done.
    std::atomic_thread_fence(std::memory_order_acquire);
    return std::move(*files);
  }
  return *files;
}

}  // namespace

velk::Result<CardReport> close_run(RunState run, const ProgressCallback& progress,
                                   const OffloadRunOptions& options) {
  const std::size_t dest_count = run.destinations.size();
  Closing c{run,
            Verdicts{std::vector<offload::DestResult>(dest_count), std::vector<bool>(dest_count, false)},
            std::vector<bool>(dest_count, false), std::vector<volume::Independence>(dest_count), nullptr};
  if (auto s = unverify_case_clashes(c); !s) return s.error();
  summarise_destinations(run);

  if (progress) {
    CardProgress p = run.progress_base();
    p.done_files = p.total_files;
    p.done_bytes = run.tables.counters.bytes_done;
    p.phase = static_cast<std::uint8_t>(Phase::Verifying);
    progress(p);
  }

  for (std::size_t d = 0; d < dest_count; ++d) {
    c.verdicts.results[d].path = run.tables.dests[d].card_folder;
    c.verdicts.results[d].verified =
        !c.silent[d] && !run.files.empty() &&
        std::all_of(run.files.begin(), run.files.end(), [d](const FileReport& f) { return f.verified_on(d); });
  }

  const std::uint64_t changed = run.tables.counters.changed_files;
  if (changed > 0)
    run.warnings.push_back(std::to_string(changed) + " file" + plural(changed, "", "s") +
                           " had changed on the card since the last copy (a camera rewrites its index when it records "
                           "more) and " + plural(changed, "was", "were") + " copied again");

  // The records are final from here on: the proof files are written from
  // them as they are, never from a copy per destination.
  c.files = std::make_shared<std::vector<FileReport>>(std::move(run.files));

  if (auto s = make_empty_folders(c); !s) return s.error();
  if (auto s = write_all_proof_files(c, options); !s) return s.error();
  auto rating = write_records(c);
  if (!rating) return rating.error();
  const std::uint8_t safety = rating->safety;
  const std::vector<offload::DestResult>& results = c.verdicts.results;
  const std::vector<std::uint8_t> statuses = statuses_of(run, results);

  add_final_warnings(run, *c.files);

  CardReport report;
  report.layout = std::move(run.layout);
  report.destinations = run.destinations;
  report.files = take_files(c.files);
  report.card_folder = run.card_folder;
  report.warnings = std::move(run.warnings);
  report.statuses = statuses;
  for (std::size_t d = 0; d < dest_count; ++d) report.hung.push_back(run.tables.dests[d].hung || c.silent[d]);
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
