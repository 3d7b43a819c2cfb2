// The file loop of a card offload run: every listed file copied once to all
// destinations that still need it, read back, renamed and recorded.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "common/text.h"
#include "engine/card/file_progress.h"
#include "engine/card/listing.h"
#include "engine/card/run_state.h"
#include "engine/copy/modified_time.h"
#include "engine/mhl/hash_lists.h"
#include "engine/offload/hash_watched.h"
#include "engine/offload/offload_file.h"
#include "engine/offload/stall.h"

namespace offload_core::card {
namespace fs = std::filesystem;

namespace {

constexpr std::uint8_t kCopying = static_cast<std::uint8_t>(Phase::Copying);
constexpr std::uint8_t kChecking = static_cast<std::uint8_t>(Phase::Checking);
constexpr std::uint8_t kPaused = static_cast<std::uint8_t>(Phase::Paused);

std::optional<velk::UnixTime> modified_of(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return velk::UnixTime{st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
}

std::chrono::system_clock::time_point time_point_of(const velk::UnixTime& t) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(t.secs) +
                                                                      std::chrono::nanoseconds(t.nanos)));
}

void remove_quietly(const fs::path& p) { ::unlink(p.c_str()); }

// True when the card file was written while it was copied: its open file
// after the last read, or the file at its path once the copies were read
// back, has another length or modification time than the metadata taken
// just before the copy. A file whose open file could not be asked counts
// as changed; a path that cannot be asked any more (the card was pulled
// after the read) leaves the open file's answer.
bool changed_while_copied(const struct stat& listed, const offload::OffloadReport& report, const fs::path& card_path) {
  const velk::platform::FileStamp before = velk::platform::stamp_of(listed);
  if (!report.source_stamp || *report.source_stamp != before) return true;
  struct stat now {};
  return ::stat(card_path.c_str(), &now) == 0 && velk::platform::stamp_of(now) != before;
}

std::string code_point_text(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

// One file of the loop, with what the destinations said about it.
struct FileStep {
  RunState& run;
  const ProgressCallback& progress;
  const std::atomic<bool>& stop;
  const offload::PauseGate& gate;
  const OffloadRunOptions& options;
  // Per destination: the writer and read-back threads kept for the run.
  std::vector<offload::LaneThreads>& threads;
  std::size_t index;
  const ListedFile& file;
  fs::path card_path;

  // For a file verified by the "checking" re-hash: the journal's record.
  std::optional<journal::JournalEntry> confirmed;
  std::optional<std::size_t> first_confirmed_dest;

  // Per destination: the folder this file goes into, opened below the card
  // folder without following a link, once it was asked for; every name of
  // the file on that destination is taken from it.
  std::vector<std::optional<velk::Result<velk::platform::PinnedFolder>>> folders =
      std::vector<std::optional<velk::Result<velk::platform::PinnedFolder>>>(run.destinations.size());

  void report(std::uint8_t phase, std::uint64_t done_files) const {
    if (!progress) return;
    CardProgress p = run.progress_base();
    p.current_file = file.name;
    p.done_files = done_files;
    p.done_bytes = run.tables.counters.bytes_done;
    p.phase = phase;
    progress(p);
  }

  // The file's folder on destination d: made (with create) or opened below
  // the card folder. A link or a file in the way, or a whole path longer
  // than the system takes, fails with the system's words.
  const velk::Result<velk::platform::PinnedFolder>& folder(std::size_t d, bool create) {
    auto& held = folders[d];
    if (held && (*held || !create)) return *held;
    // The copy must be reachable by its whole path on the drive, as the
    // operator and every other program name it.
    const fs::path named = run.tables.dests[d].card_folder / file.dest_rel;
    if (named.native().size() >= PATH_MAX || partial_path(named).native().size() >= PATH_MAX)
      held.emplace(velk::Error::from_errno(ENAMETOOLONG));
    else
      held.emplace(run.tables.dests[d].card_dir.open_below(file.dest_rel.parent_path(), create));
    return *held;
  }

  // The file's name on destination d, through its open folder (asked for first).
  fs::path final_path(std::size_t d) const { return folders[d]->value().path() / file.dest_rel.filename(); }

  // Threads given up in destination d's drive may still name files through
  // the file's folder: it stays open for good.
  void keep_folder_for_abandoned_threads(std::size_t d) {
    if (folders[d] && *folders[d]) folders[d]->value().keep_open_for_good();
  }

  void count_failure(std::size_t d, std::string_view fault) {
    DestSlot& slot = run.tables.dests[d];
    ++slot.failures;
    if (!slot.first_fault) {
      slot.first_fault = classify_fault(fault);
      slot.example_file = file.name;
    }
  }

  void mark_hung(std::size_t d) {
    run.tables.dests[d].hung = true;
    run.tables.dests[d].stopped_at = file.name;
    keep_folder_for_abandoned_threads(d);
  }

  // Step 21.4: which usable destinations need a copy; fails only on a stop.
  velk::Result<std::vector<std::size_t>> destinations_needing_copy() {
    std::vector<std::size_t> need;
    bool changed = false;
    for (std::size_t d = 0; d < run.destinations.size(); ++d) {
      if (!run.in_use(d)) continue;
      const journal::Journal& journal = *run.tables.dests[d].journal;
      const auto entry = journal.get(file.name);
      if (!entry) {
        need.push_back(d);
        continue;
      }
      if (!journal.still_matches(file.name, card_path)) {
        need.push_back(d);
        changed = true;
        continue;
      }
      if (!folder(d, false)) {  // no folder of its own there: nothing to check
        need.push_back(d);
        continue;
      }
      report(kChecking, index);
      const auto paused_only = [this](std::uint8_t phase, std::uint64_t) {
        if (phase == kPaused) report(kPaused, index);
      };
      const auto outcome =
          offload::hash_watched_default(final_path(d), stop, gate, kChecking, paused_only, options.copy,
                                        &threads[d].read_back);
      using Kind = offload::WatchedOutcome::Kind;
      if (outcome.kind == Kind::Stopped) {
        keep_folder_for_abandoned_threads(d);
        return velk::Error::interrupted(std::string(kStoppedBetweenFiles));
      }
      if (outcome.kind == Kind::Stalled) {
        mark_hung(d);
        continue;
      }
      if (outcome.result && outcome.result->ok() && outcome.result->value() == entry->hash) {
        run.tables.current_verified[d] = true;
        if (!confirmed) {
          confirmed = entry;
          first_confirmed_dest = d;
        }
      } else {
        need.push_back(d);
      }
    }
    if (changed) ++run.tables.counters.changed_files;
    return need;
  }

  // A file whose name the manifest cannot hold is not copied: a copy no
  // proof file names must not count, and the card must not look complete.
  void not_copied(char32_t unrecordable) {
    FileReport r;
    r.path = file.dest_rel;
    struct stat st {};
    if (::stat(card_path.c_str(), &st) == 0) {
      r.modified = modified_of(st);
      r.bytes = listed_len(card_path, st);
    }
    run.tables.counters.bytes_done += r.bytes;
    r.verified = run.tables.current_verified;
    run.files.push_back(std::move(r));
    run.warnings.push_back("'" + file.name + "' was not copied: its name holds a character (" +
                           code_point_text(unrecordable) +
                           ") that the hash list cannot record, so this card has no verified copy - keep the card "
                           "until that file has been saved another way");
  }

  // Step 21.i: nothing to copy.
  void without_copy() {
    FileReport r;
    r.path = file.dest_rel;
    struct stat st {};
    const bool card_readable = ::stat(card_path.c_str(), &st) == 0;
    if (card_readable) r.modified = modified_of(st);
    if (confirmed) {
      std::error_code ec;
      const auto on_drive = fs::file_size(final_path(*first_confirmed_dest), ec);
      r.bytes = ec ? confirmed->size : on_drive;
      r.hash = confirmed->hash;
      run.tables.counters.bytes_done += r.bytes;
      r.verified = run.tables.current_verified;
      run.files.push_back(std::move(r));
      report(kChecking, index + 1);
      ++run.tables.counters.skipped;
      return;
    }
    r.bytes = card_readable ? listed_len(card_path, st) : 0;
    run.tables.counters.bytes_done += r.bytes;
    r.verified = run.tables.current_verified;
    run.files.push_back(std::move(r));
  }

  // Step 21.j to 21.m: copy to every destination in `need` and read back.
  velk::Status with_copy(const std::vector<std::size_t>& need) {
    struct stat st {};
    if (::stat(card_path.c_str(), &st) != 0) {
      const int err = errno;
      velk::Error e = velk::Error::from_errno(err);
      e.message = "could not read '" + file.name + "' on the card: " + e.message;
      return e;
    }
    const std::uint64_t listed = listed_len(card_path, st);
    const auto modified = modified_of(st);
    const auto modified_ms = journal::mtime_ms(st);

    // A destination whose folder for the file cannot be made has failed
    // this file; the others get the copy.
    std::vector<std::size_t> copying;
    std::vector<fs::path> partials;
    std::vector<offload::LaneThreads*> lane_threads;
    for (std::size_t d : need) {
      if (const auto& f = folder(d, true); !f) {
        const velk::Error& e = f.error();
        const bool not_own = velk::platform::is_link_in_the_way(e) || velk::platform::is_other_drive_in_the_way(e);
        count_failure(d, not_own ? std::string(kFolderNotOwn) + ": " + e.message : "open failed: " + e.message);
        continue;
      }
      copying.push_back(d);
      partials.push_back(partial_path(final_path(d)));
      lane_threads.push_back(&threads[d]);
    }
    if (copying.empty()) {  // verified nowhere it was needed
      FileReport r;
      r.hash = confirmed ? confirmed->hash : 0;
      r.modified = modified;
      r.bytes = listed;
      r.path = file.dest_rel;
      r.verified = run.tables.current_verified;
      run.tables.counters.bytes_done += listed;
      run.files.push_back(std::move(r));
      return {};
    }
    CardProgress base = run.progress_base();
    base.current_file = file.name;
    base.done_files = index;
    base.done_bytes = run.tables.counters.bytes_done;
    FileProgress shown(base, listed, copying.size(), progress);
    const auto on_moved = [&shown](std::uint8_t phase, std::uint64_t moved) { shown.on_moved(phase, moved); };

    auto copied = offload::offload_file_controlled(card_path, partials, on_moved, stop, gate, options.copy,
                                                   lane_threads);
    if (!copied) {
      // Only the partial copies are this attempt's: a file at the final
      // path is an earlier verified copy and stays (it is not counted now).
      const velk::Error& error = copied.error();
      if (error.is_stop()) {
        const auto hung = offload::hung_on_stop(error);
        std::vector<fs::path> later;
        for (std::size_t k = 0; k < partials.size(); ++k) {
          if (std::find(hung.begin(), hung.end(), k) != hung.end()) {
            later.push_back(partials[k]);
            keep_folder_for_abandoned_threads(copying[k]);
          } else {
            remove_quietly(partials[k]);
          }
        }
        if (!later.empty()) tidy_later(std::move(later));
        return velk::Error::interrupted(std::string(kStoppedInFlight));
      }
      // A writer may still be blocked in a dead drive: never wait for it here.
      for (std::size_t d : copying) keep_folder_for_abandoned_threads(d);
      tidy_later(partials);
      return error;
    }

    const offload::OffloadReport& report = *copied;
    run.tables.counters.bytes_done = base.done_bytes + report.bytes;
    const bool changed = changed_while_copied(st, report, card_path);
    if (changed)
      run.warnings.push_back("'" + file.name + "' " + std::string(kChangedWhileCopied) +
                             ", so no copy of it is counted as verified");
    else if (report.bytes != listed)
      ++run.tables.counters.size_mismatches;
    const bool zero_byte_camera_file = report.bytes == 0 && is_media(file.rel);
    if (zero_byte_camera_file) run.tables.counters.zero_byte_camera_files.push_back(file.name);

    for (std::size_t k = 0; k < copying.size(); ++k) {
      const std::size_t d = copying[k];
      const offload::DestResult& lane = report.destinations[k];
      if (lane.error && lane.error->size() >= 18 && lane.error->starts_with("stopped responding")) {
        mark_hung(d);
        tidy_later({partials[k]});
        continue;
      }
      if (changed) {
        remove_quietly(partials[k]);
        count_failure(d, kChangedWhileCopied);
        continue;
      }
      std::optional<std::string> rename_error;
      if (lane.verified && !zero_byte_camera_file) {
        std::error_code ec;
        fs::rename(partials[k], final_path(d), ec);
        if (!ec) {
          run.tables.current_verified[d] = true;
          if (modified) copy::set_modified_time(final_path(d), time_point_of(*modified), *options.copy.file_io);
          if (!run.tables.dests[d].journal->mark(file.name, report.source_hash, listed, modified_ms)) {
            run.tables.current_verified[d] = false;
            DestSlot& slot = run.tables.dests[d];
            ++slot.failures;
            if (!slot.first_fault) {
              slot.first_fault = kNotRecorded;
              slot.example_file = file.name;
            }
          }
          continue;
        }
        rename_error = "rename failed: " + velk::errno_text(ec.value());
      }
      remove_quietly(partials[k]);
      if (zero_byte_camera_file) continue;
      count_failure(d, rename_error ? *rename_error : lane.error.value_or(""));
    }

    FileReport r;
    r.hash = report.source_hash;
    r.modified = modified;
    r.bytes = report.bytes;
    r.path = file.dest_rel;
    r.verified = run.tables.current_verified;
    run.files.push_back(std::move(r));
    return {};
  }
};

}  // namespace

velk::Status run_file_loop(RunState& run, const ProgressCallback& progress, const std::atomic<bool>& stop,
                           const offload::PauseGate& gate, const OffloadRunOptions& options) {
  // Each destination's writer and read-back run on threads kept for the
  // whole card; a destination that stops responding keeps its own threads
  // and is not used again.
  std::vector<offload::LaneThreads> threads(run.destinations.size());
  for (std::size_t i = 0; i < run.listing.size(); ++i) {
    const ListedFile& file = run.listing[i];
    FileStep step{run, progress, stop, gate, options, threads, i, file, run.card_root / file.rel, {}, {}};
    run.tables.start_file();

    gate.hold(stop, [&step, i](std::uint8_t phase) { step.report(phase, i); }, kCopying);
    if (stop.load()) return velk::Error::interrupted(std::string(kStoppedBetweenFiles));
    step.report(kCopying, i);

    if (const auto unrecordable = mhl::first_char_xml_cannot_hold(velk::rel_name(file.dest_rel))) {
      step.not_copied(*unrecordable);
      continue;
    }
    auto need = step.destinations_needing_copy();
    if (!need) return need.error();
    if (need->empty()) {
      step.without_copy();
      continue;
    }
    if (auto s = step.with_copy(*need); !s) return s;
  }
  return {};
}

}  // namespace offload_core::card
