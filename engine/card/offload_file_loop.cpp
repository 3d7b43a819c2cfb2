// The file loop of a card offload run: every listed file copied once to all
// destinations that still need it, read back, renamed and recorded.
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <tuple>

#include "common/text.h"
#include "engine/card/card_read_ahead.h"
#include "engine/card/file_progress.h"
#include "engine/card/listing.h"
#include "engine/card/run_state.h"
#include "engine/copy/modified_time.h"
#include "engine/mhl/hash_lists.h"
#include "engine/offload/group_settle.h"
#include "engine/offload/hash_watched.h"
#include "engine/offload/offload_file.h"
#include "engine/offload/stall.h"

namespace offload_core::card {
namespace fs = std::filesystem;

namespace {

constexpr std::uint8_t kCopying = static_cast<std::uint8_t>(Phase::Copying);
constexpr std::uint8_t kChecking = static_cast<std::uint8_t>(Phase::Checking);
constexpr std::uint8_t kPaused = static_cast<std::uint8_t>(Phase::Paused);

// A time before 1970 is a time all the same (negative seconds, nanoseconds
// forward from them): the hash lists write it as the date it stands for.
std::optional<velk::UnixTime> modified_of(const struct stat& st) {
  return velk::UnixTime{st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
}

std::chrono::system_clock::time_point time_point_of(const velk::UnixTime& t) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(t.secs) +
                                                                      std::chrono::nanoseconds(t.nanos)));
}

void remove_quietly(const fs::path& p) { ::unlink(p.c_str()); }

// True when the card file was written while it was copied: the open file
// (the very file the listing saw, never one put at its name since) has
// another length or modification time after its last read than when it was
// opened. A file whose open file could not be asked counts as changed.
bool changed_while_copied(const struct stat& opened, const offload::OffloadReport& report) {
  return !report.source_stamp || *report.source_stamp != velk::platform::stamp_of(opened);
}

// What was found in the place of a listed card file, in words.
std::string what_replaced(mode_t mode) {
  if (S_ISLNK(mode)) return "a link to another place";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a folder";
  return "another file";
}

std::string code_point_text(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

// Why the hash lists cannot name the file exactly, if they cannot: a name
// that is not UTF-8 text would be written as another name (U+FFFD in place
// of its bytes), which two such files could share; and XML cannot hold
// some characters at all.
std::optional<std::string> unrecordable_name(const ListedFile& file) {
  if (!velk::is_valid_utf8(file.rel.native()))
    return "its name holds bytes that are not UTF-8 text (shown here as \\xHH), which the hash list cannot record "
           "exactly";
  if (const auto c = mhl::first_char_xml_cannot_hold(velk::rel_name(file.dest_rel)))
    return "its name holds a character (" + code_point_text(*c) + ") that the hash list cannot record";
  return std::nullopt;
}

// Copies are made durable in groups, up to this many files or bytes written
// and not yet handed on to be flushed and read back. A group of small files
// fills up before it is handed on, so that their flushes arrive together; a
// group holding a large file is handed on as soon as the group before it is
// settled, so that its read-back starts while the next files are read from
// the card.
constexpr std::size_t kGroupMaxFiles = 64;
// Files read back whose renames and journal lines are taken together
// between two files.
constexpr std::size_t kLastStepsAtOnce = 16;
constexpr std::uint64_t kGroupMaxBytes = 256ull * 1024 * 1024;
constexpr std::uint64_t kGroupFileMaxBytes = 8ull * 1024 * 1024;

bool is_large(std::uint64_t bytes) { return bytes > kGroupFileMaxBytes; }

// Every open copy of a group holds a descriptor (and the folder it goes
// into another) per destination: a group never takes more than a quarter
// of what the process may hold open.
std::size_t group_max_files(std::size_t destinations) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kGroupMaxFiles;
  const std::uint64_t room = static_cast<std::uint64_t>(limit.rlim_cur) / 4 / (2 * std::max<std::size_t>(1, destinations));
  return static_cast<std::size_t>(std::min<std::uint64_t>(kGroupMaxFiles, room));
}

// What the page is told. With several files in flight, done_bytes is the
// bytes of the finished files plus what each file in flight has shown so
// far, and done_files the files finished; neither ever goes back.
struct ShownProgress {
  const ProgressCallback& progress;
  const RunState& run;
  std::size_t finished_files = 0;
  // Per file in flight (listing index): the bytes its own reports have shown.
  std::map<std::size_t, std::uint64_t> in_flight{};
  std::uint64_t high_water = 0;

  std::uint64_t bytes_now() const {
    std::uint64_t total = run.tables.counters.bytes_done;
    for (const auto& [index, shown] : in_flight) total += shown;
    return std::max(high_water, total);
  }
  void send(CardProgress p) {
    if (!progress) return;
    p.done_bytes = std::max(high_water, p.done_bytes);
    high_water = p.done_bytes;
    progress(p);
  }

  // File `index` in flight shows `p`, its own progress (done_bytes its own).
  void file_moved(std::size_t index, const CardProgress& p) {
    in_flight[index] = p.done_bytes;
    CardProgress sent = p;
    sent.done_files = finished_files;
    sent.done_bytes = bytes_now();
    send(sent);
  }

  // The same for a large file, whose reports wait while a file before it
  // is still in flight: the page sees every file before it end (renamed
  // and recorded) before its bytes move, as when it was copied on its own.
  // A pause is shown at once, after what was held back: the page must
  // know the card is held, and the file is not held back from then on.
  void large_file_moved(std::size_t index, const CardProgress& p) {
    if (p.phase == kPaused) {
      shown_at_once = std::max(shown_at_once, index + 1);
      while (!held.empty()) {
        const auto [i, q] = held.front();
        held.pop_front();
        if (in_flight.contains(i)) file_moved(i, q);
      }
    }
    if (index >= shown_at_once && (!held.empty() || earlier_in_flight(index))) {
      held.emplace_back(index, p);
      return;
    }
    file_moved(index, p);
  }

  // Called once a file ended: the reports it held up go out. Those of a
  // file that ended meanwhile (the run ends) are let go.
  void release_held() {
    while (!held.empty()) {
      const auto [index, p] = held.front();
      if (in_flight.contains(index) && earlier_in_flight(index)) return;
      held.pop_front();
      if (in_flight.contains(index)) file_moved(index, p);
    }
  }

  bool earlier_in_flight(std::size_t index) const { return !in_flight.empty() && in_flight.begin()->first < index; }

  // Reports of large files waiting for the files before them, in order.
  std::deque<std::pair<std::size_t, CardProgress>> held{};
  // The files before this one are never held back (a pause showed them).
  std::size_t shown_at_once = 0;
};

// A copy's last step on its destination once it was read back: renamed,
// dated and recorded in the journal when it counts, else removed.
struct LastStep {
  bool keep = false;
  fs::path partial;
  fs::path final;
  std::string name;
  velk::Hash128 hash{};
  std::uint64_t size = 0;
  std::optional<velk::UnixTime> modified;
  std::optional<std::uint64_t> modified_ms;
};

// What a destination did with its copy.
struct Kept {
  bool renamed = false;
  bool recorded = false;
  std::optional<std::string> rename_error;
};

Kept take_last_step(const LastStep& step, journal::Journal& journal, velk::platform::FileIo& io) {
  Kept kept;
  if (step.keep) {
    std::error_code ec;
    fs::rename(step.partial, step.final, ec);
    if (!ec) {
      kept.renamed = true;
      if (step.modified) copy::set_modified_time(step.final, time_point_of(*step.modified), io);
      kept.recorded = journal.mark(step.name, step.hash, step.size, step.modified_ms).ok();
      return kept;
    }
    kept.rename_error = "rename failed: " + velk::errno_text(ec.value());
  }
  remove_quietly(step.partial);
  return kept;
}

// How a copy's last step ended: what it did, or why that is not known (its
// destination did not answer in time, or the run was stopped first).
struct LastOutcome {
  std::optional<Kept> kept;
  offload::CallEnd end = offload::CallEnd::Answered;
};

// The last steps of several files, each destination taking its own in
// order on its own thread, in one call for them all: each step moves the
// call's stall clock, and what each step did is kept as it ends, so a call
// that stops answering part way still tells which steps ended.
// `steps[i][j]` is file i's step on destination `dests[i][j]` (none: no
// step there). Returns the outcomes in the same shape.
std::vector<std::vector<LastOutcome>> take_last_steps(const std::vector<std::vector<std::optional<LastStep>>>& steps,
                                                      const std::vector<std::vector<std::size_t>>& dests,
                                                      RunState& run, std::vector<offload::LaneThreads>& threads,
                                                      const std::shared_ptr<velk::platform::FileIo>& io) {
  struct Done {
    std::mutex mutex;
    std::vector<std::optional<Kept>> kept;
  };
  // Per destination: its steps in order, and where each goes back.
  struct Batch {
    std::vector<LastStep> steps;
    std::vector<std::pair<std::size_t, std::size_t>> from;
  };
  std::map<std::size_t, Batch> batches;
  for (std::size_t i = 0; i < steps.size(); ++i)
    for (std::size_t j = 0; j < steps[i].size(); ++j)
      if (steps[i][j]) {
        Batch& b = batches[dests[i][j]];
        b.steps.push_back(*steps[i][j]);
        b.from.emplace_back(i, j);
      }
  offload::WatchedCalls<bool> calls(run.watch);
  std::vector<std::tuple<std::size_t, std::shared_ptr<Done>, std::size_t>> started;  // destination, done, call
  for (auto& [d, b] : batches) {
    auto done = std::make_shared<Done>();
    done->kept.resize(b.steps.size());
    started.emplace_back(d, done,
                         calls.start(
                             [done, steps = std::move(b.steps), journal = run.tables.dests[d].journal,
                              io](offload::Activity& activity) {
                               for (std::size_t n = 0; n < steps.size(); ++n) {
                                 Kept kept = take_last_step(steps[n], *journal, *io);
                                 {
                                   std::lock_guard lock(done->mutex);
                                   done->kept[n] = std::move(kept);
                                 }
                                 ++activity;
                               }
                               return true;
                             },
                             &threads[d].steps));
  }
  auto ends = calls.wait_all();
  std::vector<std::vector<LastOutcome>> outcomes(steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) outcomes[i].resize(steps[i].size());
  for (const auto& [d, done, call] : started) {
    const offload::CallEnd end = ends[call].end;
    std::lock_guard lock(done->mutex);
    const Batch& b = batches[d];
    for (std::size_t n = 0; n < b.from.size(); ++n) {
      LastOutcome& out = outcomes[b.from[n].first][b.from[n].second];
      out.kept = done->kept[n];
      // A step that ended counts as answered even when a later one of the
      // same call did not.
      if (out.kept)
        out.end = offload::CallEnd::Answered;
      else
        out.end = end == offload::CallEnd::Answered ? offload::CallEnd::Broken : end;
    }
  }
  return outcomes;
}

// One file of the loop, with what the destinations said about it.
struct FileStep {
  RunState& run;
  ShownProgress& shown;
  const std::atomic<bool>& stop;
  const offload::PauseGate& gate;
  const OffloadRunOptions& options;
  // Per destination: the writer and read-back threads kept for the run.
  std::vector<offload::LaneThreads>& threads;
  std::size_t index;
  const ListedFile& file;
  fs::path card_path;

  // The card file as it is now (a link not followed), when it could be asked.
  std::optional<struct stat> now{};
  // What stands in the place of the file the listing saw, when something
  // else does: the file is then not copied.
  std::optional<std::string> replaced{};
  // The card file, opened for the copy.
  std::shared_ptr<velk::platform::ReadableFile> source{};
  // A small file taken whole from the card in one call, when it was.
  std::optional<offload::SmallFileRead> taken{};

  // For a file verified by the "checking" re-hash: the journal's record.
  std::optional<journal::JournalEntry> confirmed;
  std::optional<std::size_t> first_confirmed_dest;

  // Per destination: the folder this file goes into, opened below the card
  // folder without following a link, once it was asked for; every name of
  // the file on that destination is taken from it.
  std::vector<std::optional<velk::Result<OpenFolders::Folder>>> folders =
      std::vector<std::optional<velk::Result<OpenFolders::Folder>>>(run.destinations.size());

  // done_files counts the files finished (with files in flight, those
  // before this one may not all be).
  void report(std::uint8_t phase) const {
    CardProgress p = run.progress_base();
    p.current_file = file.name;
    p.done_files = shown.finished_files;
    p.done_bytes = shown.bytes_now();
    p.phase = phase;
    shown.send(p);
  }

  // The file's folder on each destination of `ds`: made (with create) or
  // opened below the card folder, on every destination at once, each on
  // its own thread. A link or a file in the way, or a whole path longer than
  // the system takes, fails with the system's words; a destination that
  // does not answer is given up. Fails only on a stop. A folder a file
  // before this one went into is still held open: it is taken as it is.
  velk::Status ask_folders(const std::vector<std::size_t>& ds, bool create) {
    using Opened = velk::Result<velk::platform::PinnedFolder>;
    offload::WatchedCalls<Opened> calls(run.watch);
    std::vector<std::pair<std::size_t, std::size_t>> asked;  // destination, call
    const fs::path below = file.dest_rel.parent_path();
    for (std::size_t d : ds) {
      auto& held = folders[d];
      if (held && (*held || !create)) continue;
      // The copy must be reachable by its whole path on the drive, as the
      // operator and every other program name it.
      const fs::path named = run.tables.dests[d].card_folder / file.dest_rel;
      if (named.native().size() >= PATH_MAX || partial_path(named).native().size() >= PATH_MAX) {
        held.emplace(velk::Error::from_errno(ENAMETOOLONG));
        continue;
      }
      if (auto open = run.tables.dests[d].folders_below.find(below)) {
        held.emplace(std::move(open));
        continue;
      }
      auto dup = run.tables.dests[d].card_dir.duplicate();
      if (!dup) {
        held.emplace(dup.error());
        continue;
      }
      auto card_dir = std::make_shared<velk::platform::PinnedFolder>(std::move(*dup));
      asked.emplace_back(d, calls.start(
                                [card_dir, below, create](offload::Activity&) -> Opened {
                                  return card_dir->open_below(below, create);
                                },
                                &threads[d].steps));
    }
    auto outcomes = calls.wait_all();
    bool stopped = false;
    for (const auto& [d, call] : asked) {
      auto& outcome = outcomes[call];
      if (outcome.answered())
        folders[d].emplace(hold_open(d, below, std::move(*outcome.value)));
      else if (outcome.end == offload::CallEnd::Stopped)
        stopped = true;
      else
        mark_hung(d);
    }
    if (stopped) return velk::Error::interrupted(std::string(kStoppedBetweenFiles));
    return {};
  }

  // A folder just opened, held for the files after this one.
  velk::Result<OpenFolders::Folder> hold_open(std::size_t d, const fs::path& below,
                                              velk::Result<velk::platform::PinnedFolder> opened) {
    if (!opened) return opened.error();
    auto folder = std::make_shared<velk::platform::PinnedFolder>(std::move(*opened));
    run.tables.dests[d].folders_below.hold(below, folder);
    return folder;
  }

  // The file's name on destination d, through its open folder (asked for first).
  fs::path final_path(std::size_t d) const { return folders[d]->value()->path() / file.dest_rel.filename(); }

  // Threads given up in destination d's drive may still name files through
  // the file's folder: it stays open for good.
  void keep_folder_for_abandoned_threads(std::size_t d) {
    if (folders[d] && *folders[d]) folders[d]->value()->keep_open_for_good();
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

  // Looks at the card file on the card's thread. Fails only when the card
  // stopped answering, or on a stop; a file that cannot be asked is left to
  // the copy, which names it.
  velk::Status look_at_card() {
    if (copied_everywhere_if_regular()) {
      // Looked at, opened and read in one call on the card's thread.
      auto whole = run.card->take_small(card_path, file.name);
      if (!whole) return whole.error();
      taken.emplace(std::move(*whole));
      if (!taken->look) return {};
      now = *taken->look;
      if (!S_ISREG(now->st_mode)) replaced = what_replaced(now->st_mode);
      return {};
    }
    auto st = run.card->look(card_path, file.name);
    if (!st) return st.error().kind == velk::ErrorKind::Io ? velk::Status{} : velk::Status(st.error());
    now = *st;
    if (!S_ISREG(now->st_mode)) replaced = what_replaced(now->st_mode);
    return {};
  }

  // True when the file, small as listed, is copied to every usable
  // destination should it still be a regular file: none holds it yet, so
  // what the card holds is read at once.
  bool copied_everywhere_if_regular() const {
    if (!file.seen || is_large(listed_len(card_path, *file.seen))) return false;
    bool any = false;
    for (std::size_t d = 0; d < run.destinations.size(); ++d) {
      if (!run.in_use(d)) continue;
      if (run.tables.dests[d].journal->get(file.name)) return false;
      any = true;
    }
    return any;
  }

  // Which usable destinations need a copy; fails only on a stop.
  velk::Result<std::vector<std::size_t>> destinations_needing_copy() {
    std::vector<std::size_t> need;
    std::vector<std::size_t> to_check;  // an earlier copy to hash again
    bool changed = false;
    for (std::size_t d = 0; d < run.destinations.size(); ++d) {
      if (!run.in_use(d)) continue;
      const journal::Journal& journal = *run.tables.dests[d].journal;
      if (!journal.get(file.name)) {
        need.push_back(d);
      } else if (!now || !journal.still_matches(file.name, *now)) {
        need.push_back(d);
        changed = true;
      } else {
        to_check.push_back(d);
      }
    }
    if (auto s = ask_folders(to_check, false); !s) return s.error();
    for (std::size_t d : to_check) {
      if (!run.in_use(d)) continue;  // stopped answering
      if (!*folders[d]) {  // no folder of its own there: nothing to check
        need.push_back(d);
        continue;
      }
      const auto entry = run.tables.dests[d].journal->get(file.name);
      report(kChecking);
      // Bytes re-read are not progress (the copy exists already); a pause and
      // its end (the reports that move no bytes) are, so the card shows
      // "checking" again as soon as it resumes.
      const auto pause_and_resume = [this](std::uint8_t phase, std::uint64_t moved) {
        if (phase == kPaused || moved == 0) report(phase);
      };
      const auto outcome = offload::hash_watched_default(final_path(d), stop, gate, kChecking, pause_and_resume,
                                                         options.copy, &threads[d].check);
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
    std::sort(need.begin(), need.end());
    return need;
  }

  // A file not copied: verified nowhere, with the listing's size and time,
  // so the card never looks complete.
  void not_copied(std::string warning) {
    FileReport r;
    r.path = file.dest_rel;
    if (file.seen) {
      r.modified = modified_of(*file.seen);
      r.bytes = listed_len(card_path, *file.seen);
    }
    run.tables.counters.bytes_done += r.bytes;
    r.verified.assign(run.destinations.size(), false);
    run.files.push_back(std::move(r));
    run.warnings.push_back(std::move(warning));
  }

  // A file whose name the manifest cannot hold is not copied: a copy no
  // proof file names must not count, and the card must not look complete.
  void not_recordable(const std::string& why) {
    not_copied("'" + file.name + "' was not copied: " + why +
               ", so this card has no verified copy - keep the card until that file has been saved another way");
  }

  // Something else was put in the place of the listed file (a link, a pipe,
  // a device, another file): it is never read, and the card never looks
  // complete.
  void not_the_listed_file() {
    not_copied("'" + file.name + "' was not copied: since the card was listed, " + *replaced +
               " was put in its place, so this card has no verified copy - keep the card and check what changed on "
               "it");
  }

  // Nothing to copy.
  void without_copy() {
    FileReport r;
    r.path = file.dest_rel;
    if (now) r.modified = modified_of(*now);
    if (confirmed) {
      // The length of the copy on the drive; the journal's, when the drive
      // cannot say in time.
      auto on_drive = offload::call_watched<std::optional<std::uint64_t>>(
          [path = final_path(*first_confirmed_dest)](offload::Activity&) -> std::optional<std::uint64_t> {
            std::error_code ec;
            const auto size = fs::file_size(path, ec);
            return ec ? std::nullopt : std::optional<std::uint64_t>(size);
          },
          run.watch, &threads[*first_confirmed_dest].steps);
      r.bytes = on_drive.answered() && *on_drive.value ? **on_drive.value : confirmed->size;
      r.hash = confirmed->hash;
      run.tables.counters.bytes_done += r.bytes;
      r.verified = run.tables.current_verified;
      run.files.push_back(std::move(r));
      shown.finished_files = index + 1;
      report(kChecking);
      ++run.tables.counters.skipped;
      return;
    }
    r.bytes = now ? listed_len(card_path, *now) : 0;
    run.tables.counters.bytes_done += r.bytes;
    r.verified = run.tables.current_verified;
    run.files.push_back(std::move(r));
  }

  // Opens the card file, which must be the very file the listing saw, and
  // picks the destinations that get a copy. Fails on a card file that
  // cannot be read, a card that stopped answering, or a stop; a file found
  // replaced is left for not_the_listed_file.
  velk::Status prepare_copy(const std::vector<std::size_t>& need) {
    auto opened = taken && taken->opened ? std::move(*taken->opened) : run.card->open(card_path, file.name);
    if (!opened && velk::platform::is_not_a_regular_file(opened.error())) {
      replaced = opened.error().errno_value == ELOOP ? "a link to another place" : "a pipe or a device";
      return {};
    }
    if (!opened) {
      velk::Error e = opened.error();
      if (e.kind == velk::ErrorKind::Io) e.message = "could not read '" + file.name + "' on the card: " + e.message;
      return e;
    }
    // The file opened must be the one the listing saw; its size and time
    // when opened are what the copy is checked against (a clip the listing
    // saw still empty is copied as it now is).
    const std::optional<struct stat> seen = file.seen ? file.seen : now;
    if (seen && !velk::platform::same_file(velk::platform::identity_of(*seen),
                                           velk::platform::identity_of((*opened)->metadata()),
                                           (*opened)->numbers_stable())) {
      replaced = "another file";
      return {};
    }
    source = std::move(*opened);
    card_stat = source->metadata();
    listed = listed_len(card_path, card_stat);
    modified = modified_of(card_stat);
    modified_ms = journal::mtime_ms(card_stat);

    // A destination whose folder for the file cannot be made has failed
    // this file; the others get the copy.
    if (auto s = ask_folders(need, true); !s) return s;
    for (std::size_t d : need) {
      if (!run.in_use(d)) continue;  // stopped answering
      if (const auto& f = *folders[d]; !f) {
        const velk::Error& e = f.error();
        const bool not_own = velk::platform::is_link_in_the_way(e) || velk::platform::is_other_drive_in_the_way(e);
        count_failure(d, not_own ? std::string(kFolderNotOwn) + ": " + e.message : "open failed: " + e.message);
        continue;
      }
      copying.push_back(d);
      partials.push_back(partial_path(final_path(d)));
      lane_threads.push_back(&threads[d]);
    }
    verified_before = run.tables.current_verified;
    return {};
  }

  // Verified nowhere it was needed: no copy was even started.
  void without_any_copy() {
    FileReport r;
    r.hash = confirmed ? confirmed->hash : 0;
    r.modified = modified;
    r.bytes = listed;
    r.path = file.dest_rel;
    r.verified = run.tables.current_verified;
    run.tables.counters.bytes_done += listed;
    run.files.push_back(std::move(r));
    shown.finished_files = index + 1;
  }

  // The file's progress, mapped onto the run's: while it is in flight its
  // own shown bytes count towards the run's total.
  FileProgress& start_progress() {
    CardProgress base = run.progress_base();
    base.current_file = file.name;
    base.done_files = shown.finished_files;
    base.done_bytes = 0;
    shown.in_flight[index] = 0;
    own_progress.emplace(base, listed, copying.size(), [this](const CardProgress& p) {
      if (is_large(listed))
        shown.large_file_moved(index, p);
      else
        shown.file_moved(index, p);
    });
    return *own_progress;
  }
  // Each report of the copy first lets `between_reads` run (on the run's
  // thread, between two reads of the card).
  offload::PhaseProgress on_moved() {
    return [this](std::uint8_t phase, std::uint64_t moved) {
      if (between_reads) between_reads();
      own_progress->on_moved(phase, moved);
    };
  }

  // A copy that ended the run. Only the partial copies
  // are this attempt's: a file at the final path is an earlier verified
  // copy and stays (it is not counted now).
  velk::Error abandon(const velk::Error& error) {
    shown.in_flight.erase(index);
    if (error.is_stop()) {
      const auto hung = offload::hung_on_stop(error);
      std::vector<fs::path> later;
      for (std::size_t k = 0; k < partials.size(); ++k) {
        if (std::find(hung.begin(), hung.end(), k) != hung.end() || run.tables.dests[copying[k]].hung) {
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

  // The opened card file, read through the card's watch.
  offload::CopySource copy_source() const {
    offload::CopySource from(card_path, file.name, source, run.card.get());
    if (taken) from.taken = &*taken;
    return from;
  }

  // A file copied on its own (when a group could not hold even two files):
  // copied, flushed and read back before the next file.
  velk::Status copy_now() {
    start_progress();
    auto copied = offload::offload_file_controlled(copy_source(), partials, on_moved(), stop, gate, options.copy,
                                                   lane_threads);
    source.reset();
    taken.reset();
    if (!copied) return abandon(copied.error());
    return finish(*copied);
  }

  // The first half for a file of a group: written to every destination on
  // each one's writer `writer`, neither flushed nor read back yet. A small
  // file read whole is only handed to its writers: finish_writing takes
  // their outcomes later.
  velk::Status write_for_group(std::size_t writer) {
    start_progress();
    auto copied = offload::write_copies(copy_source(), partials, on_moved(), stop, gate, options.copy, lane_threads,
                                        writer, /*wait_for_writers=*/false);
    source.reset();
    taken.reset();
    if (!copied) return abandon(copied.error());
    written.emplace(std::move(*copied));
    if (!written->pending) give_up_hung_drives();
    return {};
  }

  // True while the writers of this file's copies were not waited for.
  bool writing() const { return written && written->pending; }

  // Takes the outcomes of the writers not waited for. Fails only on a stop,
  // after removing (or handing to the tidy-up) this file's copies.
  velk::Status finish_writing() {
    if (!writing()) return {};
    std::vector<bool> given_up;
    for (std::size_t d : copying) given_up.push_back(run.tables.dests[d].hung);
    if (auto s = offload::finish_writing(*written, given_up); !s) {
      for (std::size_t k : offload::hung_on_stop(s.error())) stopped_in.push_back(copying[k]);
      velk::Error e = abandon(s.error());
      written.reset();
      return e;
    }
    give_up_hung_drives();
    return {};
  }

  // A drive that stopped responding is given up as soon as that is known,
  // not when the group is settled: the files after this one are not sent
  // to it.
  void give_up_hung_drives() {
    for (std::size_t k = 0; k < copying.size(); ++k)
      if (written->hung[k] && !run.tables.dests[copying[k]].hung) mark_hung(copying[k]);
  }

  // The second half, handed to the group's settling: its copies as they
  // stand now, a drive given up since they were written left out (its copy
  // is never read back, and is tidied later).
  offload::SettleItem to_settle() {
    for (std::size_t k = 0; k < copying.size(); ++k) {
      auto& lane = written->report.destinations[k];
      if (!lane.error && run.tables.dests[copying[k]].hung) {
        lane.error = offload::stall_text(offload::stall_limit_secs(), "finishing the copy");
        written->hung[k] = true;
      }
    }
    return offload::SettleItem{&*written, copying, lane_threads};
  }

  // Once its copies were flushed and read back: what they mean (finish).
  // Fails only on a stop (`settled` is the read-back's stop).
  velk::Status settle_with(velk::Result<offload::OffloadReport> settled) {
    run.tables.current_verified = verified_before;
    written.reset();
    if (!settled) {
      for (std::size_t k : offload::hung_on_stop(settled.error())) stopped_in.push_back(copying[k]);
      return abandon(settled.error());
    }
    return finish(*settled);
  }

  // The same for a file whose last steps were taken with those of other
  // files (begin_finish, then take_last_steps).
  velk::Status settle_with(const offload::OffloadReport& settled, std::vector<LastOutcome> outcomes) {
    run.tables.current_verified = verified_before;
    written.reset();
    return end_finish(settled, std::move(outcomes));
  }

  // A file of a group that will not be read back (the run ends): its
  // partial copies go, at once or, on a drive that stopped responding,
  // later.
  // Writers still at work are told to stop and given a moment to end
  // (before drop_written): a copy is removed only once its writer can no
  // longer make it. Returns the destinations whose writer had not ended.
  std::vector<std::size_t> stop_writing() {
    std::vector<std::size_t> out;
    if (!writing()) return out;
    for (std::size_t k : offload::abandon_writing(*written)) out.push_back(copying[k]);
    return out;
  }

  void drop_written(const std::vector<std::size_t>& flushes_out) {
    shown.in_flight.erase(index);
    std::vector<fs::path> later;
    for (std::size_t k = 0; k < copying.size(); ++k) {
      const std::size_t d = copying[k];
      const bool out = std::find(flushes_out.begin(), flushes_out.end(), d) != flushes_out.end();
      if (out || run.tables.dests[d].hung || (written && k < written->hung.size() && written->hung[k])) {
        later.push_back(partials[k]);
        keep_folder_for_abandoned_threads(d);
      } else {
        remove_quietly(partials[k]);
      }
    }
    written.reset();
    if (!later.empty()) tidy_later(std::move(later));
  }

  // What the copy's report means for every destination. Each destination
  // renames, dates and records its verified copy, or removes a copy that
  // does not count, on its own thread, all at once; one that does not
  // answer is given up. Fails only on a stop.
  velk::Status finish(const offload::OffloadReport& report) {
    auto steps = begin_finish(report);
    auto outcomes = take_last_steps({std::move(steps)}, {copying}, run, threads, options.copy.file_io);
    return end_finish(report, std::move(outcomes.front()));
  }

  // A lane given up for not moving: its copy is left to the tidy-up.
  static bool stopped_responding(const offload::DestResult& lane) {
    return lane.error && offload::is_stall_text(*lane.error);
  }

  // The first half of finish, which changes nothing yet: each copy's last
  // step (none for a copy on a drive that stopped responding).
  std::vector<std::optional<LastStep>> begin_finish(const offload::OffloadReport& report) {
    changed = changed_while_copied(card_stat, report);
    zero_byte_camera_file = report.bytes == 0 && is_media(file.rel);
    std::vector<std::optional<LastStep>> steps(copying.size());
    for (std::size_t k = 0; k < copying.size(); ++k) {
      const std::size_t d = copying[k];
      const offload::DestResult& lane = report.destinations[k];
      if (stopped_responding(lane)) continue;
      steps[k] = LastStep{!changed && lane.verified && !zero_byte_camera_file,
                          partials[k],
                          final_path(d),
                          file.name,
                          report.source_hash,
                          listed,
                          modified,
                          modified_ms};
    }
    return steps;
  }

  // The second half: what the copy and each destination's last step mean.
  velk::Status end_finish(const offload::OffloadReport& report, std::vector<LastOutcome> outcomes) {
    shown.in_flight.erase(index);
    run.tables.counters.bytes_done += report.bytes;
    if (changed)
      run.warnings.push_back("'" + file.name + "' " + std::string(kChangedWhileCopied) +
                             ", so no copy of it is counted as verified");
    else if (report.bytes != listed)
      ++run.tables.counters.size_mismatches;
    if (zero_byte_camera_file) run.tables.counters.zero_byte_camera_files.push_back(file.name);
    for (std::size_t k = 0; k < copying.size(); ++k) {
      if (!stopped_responding(report.destinations[k])) continue;
      const std::size_t d = copying[k];
      if (!run.tables.dests[d].hung) mark_hung(d);
      keep_folder_for_abandoned_threads(d);
      tidy_later({partials[k]});
    }

    bool stopped = false;
    for (std::size_t k = 0; k < copying.size(); ++k) {
      const LastOutcome& outcome = outcomes[k];
      if (!outcome.kept && outcome.end == offload::CallEnd::Answered) continue;  // no step there
      const std::size_t d = copying[k];
      if (!outcome.kept) {
        // The rename or the record may still happen on the thread left in
        // the drive; the copy does not count either way.
        if (outcome.end == offload::CallEnd::Stopped)
          stopped = true;
        else if (!run.tables.dests[d].hung)
          mark_hung(d);
        keep_folder_for_abandoned_threads(d);
        continue;
      }
      const Kept& kept = *outcome.kept;
      if (changed) {
        count_failure(d, kChangedWhileCopied);
        continue;
      }
      if (kept.renamed) {
        // When the journal cannot be written, the copy stays at its final
        // path but is not counted as verified.
        run.tables.current_verified[d] = kept.recorded;
        if (!kept.recorded) {
          DestSlot& slot = run.tables.dests[d];
          ++slot.failures;
          if (!slot.first_fault) {
            slot.first_fault = kNotRecorded;
            slot.example_file = file.name;
          }
        }
        continue;
      }
      if (zero_byte_camera_file) continue;
      count_failure(d, kept.rename_error ? *kept.rename_error : report.destinations[k].error.value_or(""));
    }

    FileReport r;
    r.hash = report.source_hash;
    r.modified = modified;
    r.bytes = report.bytes;
    r.path = file.dest_rel;
    r.verified = run.tables.current_verified;
    run.files.push_back(std::move(r));
    shown.finished_files = index + 1;
    shown.release_held();
    if (stopped) return velk::Error::interrupted(std::string(kStoppedBetweenFiles));
    return {};
  }

  // Set by begin_finish.
  bool changed = false;
  bool zero_byte_camera_file = false;

  // Set by prepare_copy.
  struct stat card_stat {};
  std::uint64_t listed = 0;
  std::optional<velk::UnixTime> modified{};
  std::optional<std::uint64_t> modified_ms{};
  std::vector<std::size_t> copying{};  // destinations that get a copy, in order
  std::vector<fs::path> partials{};  // one per copying destination
  std::vector<offload::LaneThreads*> lane_threads{};
  std::vector<bool> verified_before{};  // the flags the check left
  std::optional<FileProgress> own_progress{};
  // A file of a group: written, waiting for the group's flush.
  std::optional<offload::WrittenCopy> written{};
  // Run between two reads of a large file: takes what the files before it
  // that are being settled did so far.
  std::function<void()> between_reads{};
  // The destinations whose read-back a stop left behind.
  std::vector<std::size_t> stopped_in{};
};

// Files copied one after another whose copies are flushed together and then
// read back, in listing order, before any of them is renamed, recorded or
// reported verified. A group handed on is settled on the settler thread
// while the next one is written; the run takes its reports (renames,
// records, progress) on its own thread, between files and between the reads
// of a large file, and before it hands on the next group.
class Group {
 public:
  Group(RunState& run, std::vector<offload::LaneThreads>& threads, const std::atomic<bool>& stop,
        const offload::PauseGate& gate, const OffloadRunOptions& options)
      : run_(run), threads_(threads), stop_(stop), gate_(gate), options_(options),
        max_files_(group_max_files(run.destinations.size())) {}
  ~Group() {
    // Every way out of the loop settles or drops what is in flight first;
    // this only makes sure no settling outlives what it works on.
    if (settling_) (void)take_settled();
  }
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;

  // Nothing written that is not settled yet.
  bool empty() const { return files_.empty() && !settling_; }
  // Every file goes through groups, unless the descriptor budget leaves
  // room for one file at a time only.
  bool takes(const FileStep&) const { return max_files_ > 1; }
  bool full() const { return files_.size() >= max_files_ || bytes_ >= kGroupMaxBytes; }
  // True when nothing is being settled: a group handed on now is settled
  // at once, and handing it on waits for nothing.
  bool settler_free() const { return !settling_ || settling_->job->ended(); }
  // True when the group written so far is handed on now: full, or holding
  // a large file with the settler free.
  bool due() const { return full() || (holds_large_ && settler_free()); }
  // True when the file lands, on a drive blind to letter case, where a file
  // still in flight already lies: its copy must follow that one's rename, as
  // it would one file at a time.
  bool holds_name_of(const FileStep& step) const {
    const std::string key = case_blind_key(step.file.dest_rel);
    return names_.contains(key) || (settling_ && settling_->names.contains(key));
  }

  // The writer of each destination the next file is written on: small
  // files take them in turn, so that a few are written at once.
  std::size_t next_writer() const { return writes_started_ % offload::kWritesAtOnce; }

  void add(std::unique_ptr<FileStep> step) {
    ++writes_started_;
    bytes_ += step->listed;
    holds_large_ = holds_large_ || is_large(step->listed);
    names_.insert(case_blind_key(step->file.dest_rel));
    files_.push_back(std::move(step));
  }

  // Takes the writers' outcomes of the oldest files until fewer files than
  // there are writers are being written: the writer the next file goes to
  // is then free. Fails only on a stop, after removing (or handing to the
  // tidy-up) every copy not settled.
  velk::Status keep_writes_bounded() {
    std::size_t writing = 0;
    for (const auto& f : files_) writing += f->writing() ? 1 : 0;
    for (std::size_t n = 0; n < files_.size() && writing >= offload::kWritesAtOnce; ++n) {
      if (!files_[n]->writing()) continue;
      if (auto s = finish_writing(n); !s) return s;
      --writing;
    }
    return {};
  }

  // Takes what the group being settled did so far: its progress goes to
  // the page, and each file read back is renamed and recorded. Between two
  // files, only once a batch of files read back is waiting (or the group
  // is settled): each batch costs a call on every destination.
  void pump() {
    if (!settling_) return;
    if (!settling_->job->ended() && settling_->job->settled_waiting() < kLastStepsAtOnce) return;
    pump_now();
  }

  // The same at once: between two reads of a large file, whose progress
  // waits for the files before it.
  void pump_now() {
    if (!settling_) return;
    const std::vector<bool> current = run_.tables.current_verified;
    settling_->job->pump(handler(*settling_));
    run_.tables.current_verified = current;
  }

  // The group written so far goes to the settler, once the one before it
  // is settled; its copies are flushed meanwhile. Fails only on a stop,
  // after removing (or handing to the tidy-up) every copy not settled.
  velk::Status hand_on() {
    if (files_.empty()) return take_settled();
    for (std::size_t n = 0; n < files_.size(); ++n)
      if (auto s = finish_writing(n); !s) return s;
    auto next = std::make_unique<Settling>();
    std::vector<offload::SettleItem> items;
    for (auto& f : files_) items.push_back(f->to_settle());
    next->files = std::move(files_);
    next->names = std::move(names_);
    clear();
    next->job = std::make_unique<offload::GroupSettle>(std::move(items), threads_, flusher_set_, stop_, gate_,
                                                       options_.copy);
    flusher_set_ = 1 - flusher_set_;
    if (auto s = take_settled(); !s) {
      const std::vector<std::size_t> out = next->job->cancel();
      flushes_out_.insert(flushes_out_.end(), out.begin(), out.end());
      for (auto& f : next->files) f->drop_written(flushes_out_);
      return s;
    }
    // A drive given up while the group before was settled: this group's
    // copies there are not read back either.
    for (auto& f : next->files) (void)f->to_settle();
    next->job->start(settler_);
    settling_ = std::move(next);
    return {};
  }

  // Everything in flight settled: the group being settled and the one written.
  velk::Status settle() {
    if (auto s = hand_on(); !s) return s;
    return take_settled();
  }

  // Ends the run: what was read back already is settled, no other copy is
  // read back or kept.
  velk::Error drop_all() {
    if (auto s = take_settled(); !s) return drop_written(s.error());
    return drop_written(velk::Error::interrupted(std::string(kStoppedInFlight)));
  }

 private:
  struct Settling {
    std::vector<std::unique_ptr<FileStep>> files;
    std::set<std::string> names;
    std::unique_ptr<offload::GroupSettle> job;
    std::size_t taken = 0;  // files whose report was taken
    std::optional<velk::Error> failed;  // the stop that ended a file's read-back
  };

  // What the settling handed over, in order: a file's progress, or a file
  // read back.
  struct HandedOver {
    std::size_t n;
    std::uint8_t phase = 0;
    std::uint64_t bytes = 0;
    std::optional<velk::Result<offload::OffloadReport>> report{};
  };

  // Takes what the settling hands over in batches: the files read back in
  // one batch are renamed and recorded with one call per destination, then
  // everything is taken in the order it came, so the page sees it as if
  // each file had been taken on its own.
  offload::SettleHandler handler(Settling& settling) {
    return offload::SettleHandler{
        [this](std::size_t n, std::uint8_t phase, std::uint64_t bytes) { handed_.push_back({n, phase, bytes}); },
        [this](std::size_t n, velk::Result<offload::OffloadReport> report) {
          handed_.push_back({n, 0, 0, std::move(report)});
        },
        [this, &settling] { take_handed_over(settling); }};
  }

  void take_handed_over(Settling& settling) {
    std::vector<HandedOver> handed = std::move(handed_);
    handed_.clear();
    std::vector<std::vector<std::optional<LastStep>>> steps;
    std::vector<std::vector<std::size_t>> dests;
    for (HandedOver& h : handed) {
      if (!h.report || !*h.report) continue;
      FileStep& f = *settling.files[h.n];
      steps.push_back(f.begin_finish(**h.report));
      dests.push_back(f.copying);
    }
    auto outcomes = take_last_steps(steps, dests, run_, threads_, options_.copy.file_io);
    std::size_t next_outcome = 0;
    for (HandedOver& h : handed) {
      FileStep& f = *settling.files[h.n];
      if (!h.report) {
        f.own_progress->on_moved(h.phase, h.bytes);
        continue;
      }
      settling.taken = h.n + 1;
      auto s = *h.report ? f.settle_with(**h.report, std::move(outcomes[next_outcome++]))
                         : f.settle_with(std::move(*h.report));
      if (!s) {
        flushes_out_.insert(flushes_out_.end(), f.stopped_in.begin(), f.stopped_in.end());
        settling.failed = s.error();
      }
    }
  }

  // Waits for the group being settled and takes the rest of its reports.
  // Fails only on a stop; the copies not read back then are removed (or,
  // where a drive may not answer, tidied later).
  velk::Status take_settled() {
    if (!settling_) return {};
    std::unique_ptr<Settling> settling = std::move(settling_);
    // The flags of the file being looked at when the group is settled.
    const std::vector<bool> current = run_.tables.current_verified;
    const offload::SettleEnd end = settling->job->wait(handler(*settling));
    settling->job.reset();
    run_.tables.current_verified = current;
    flushes_out_.insert(flushes_out_.end(), end.flushes_out.begin(), end.flushes_out.end());
    for (std::size_t n = settling->taken; n < settling->files.size(); ++n)
      settling->files[n]->drop_written(flushes_out_);
    if (settling->failed) return *settling->failed;
    if (end.stopped_flushing) return velk::Error::interrupted(std::string(kStoppedInFlight));
    return {};
  }

  // File n's writers' outcomes. On a stop, the file (its copies removed
  // already) leaves the group and the run ends.
  velk::Status finish_writing(std::size_t n) {
    FileStep& f = *files_[n];
    auto s = f.finish_writing();
    if (s) return {};
    flushes_out_.insert(flushes_out_.end(), f.stopped_in.begin(), f.stopped_in.end());
    files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(n));
    return drop_all();
  }

  // The run ends with `error`: the written copies not handed on are
  // removed, or tidied later on a drive whose flushes may still be out.
  velk::Error drop_written(velk::Error error) {
    // A drive where a writer had not ended may not answer: no copy there is
    // removed on this thread.
    for (auto& f : files_) {
      const std::vector<std::size_t> out = f->stop_writing();
      flushes_out_.insert(flushes_out_.end(), out.begin(), out.end());
    }
    for (auto& f : files_) f->drop_written(flushes_out_);
    clear();
    return error;
  }

  void clear() {
    files_.clear();
    names_.clear();
    bytes_ = 0;
    holds_large_ = false;
  }

  RunState& run_;
  std::vector<offload::LaneThreads>& threads_;
  const std::atomic<bool>& stop_;
  const offload::PauseGate& gate_;
  const OffloadRunOptions& options_;
  std::size_t max_files_;
  // The group being written.
  std::vector<std::unique_ptr<FileStep>> files_;
  std::set<std::string> names_;  // case_blind_key of every file's path
  std::uint64_t bytes_ = 0;
  bool holds_large_ = false;
  std::size_t writes_started_ = 0;  // files written in the run so far
  // The group being settled, and the thread it is settled on.
  std::unique_ptr<Settling> settling_;
  offload::ReusableThread settler_;
  // What the settling handed over and was not taken yet.
  std::vector<HandedOver> handed_;
  // The flusher set of each destination the next group's flushes run on.
  std::size_t flusher_set_ = 0;
  // The destinations whose flushes a stop left running.
  std::vector<std::size_t> flushes_out_;
};

}  // namespace

velk::Status run_file_loop(RunState& run, const ProgressCallback& progress, const std::atomic<bool>& stop,
                           const offload::PauseGate& gate, const OffloadRunOptions& options) {
  // Each destination's writer and read-back run on threads kept for the
  // whole card; a destination that stops responding keeps its own threads
  // and is not used again.
  std::vector<offload::LaneThreads> threads(run.destinations.size());
  ShownProgress shown{progress, run};
  Group group(run, threads, stop, gate, options);
  CardReadAhead read_ahead(run, kGroupFileMaxBytes);
  // Files in flight are settled before any later file is reported on its
  // own, so the report keeps listing order.
  auto settled = [&group]() -> velk::Status { return group.empty() ? velk::Status{} : group.settle(); };
  // A file's step failed and ends the run: on a stop at once; otherwise
  // (a card that stopped answering, a file that could not be read) once the
  // copies written already are read back, which needs only the destinations.
  auto run_ended = [&](const velk::Error& error) -> velk::Status {
    if (error.is_stop()) return group.empty() ? velk::Status(error) : velk::Status(group.drop_all());
    if (auto g = settled(); !g) return g;
    return error;
  };
  // Something else stands in the place of a listed file: it is named and
  // passed over.
  auto passed_over = [&](FileStep& step) -> velk::Status {
    if (auto s = settled(); !s) return s;
    step.not_the_listed_file();
    shown.finished_files = step.index + 1;
    return {};
  };

  for (std::size_t i = 0; i < run.listing.size(); ++i) {
    const ListedFile& file = run.listing[i];
    auto step = std::make_unique<FileStep>(
        FileStep{run, shown, stop, gate, options, threads, i, file, run.card_root / file.rel, {}, {}, {}, {}, {}, {}});
    run.tables.start_file();
    read_ahead.ahead_of(i);
    group.pump();

    gate.hold(stop, [&step](std::uint8_t phase) { step->report(phase); }, kCopying);
    if (stop.load()) {
      if (!group.empty()) return group.drop_all();
      return velk::Error::interrupted(std::string(kStoppedBetweenFiles));
    }
    step->report(kCopying);

    if (const auto why = unrecordable_name(file)) {
      if (auto s = settled(); !s) return s;
      step->not_recordable(*why);
      shown.finished_files = i + 1;
      continue;
    }
    if (auto s = step->look_at_card(); !s) return run_ended(s.error());
    if (step->replaced) {
      if (auto s = passed_over(*step); !s) return s;
      continue;
    }
    auto need = step->destinations_needing_copy();
    if (!need) {
      if (!group.empty()) return group.drop_all();
      return need.error();
    }
    if (need->empty()) {
      if (auto s = settled(); !s) return s;
      step->without_copy();
      shown.finished_files = i + 1;
      continue;
    }
    if (auto s = step->prepare_copy(*need); !s) return run_ended(s.error());
    if (step->replaced) {
      if (auto s = passed_over(*step); !s) return s;
      continue;
    }
    if (step->copying.empty()) {
      if (auto s = settled(); !s) return s;
      step->without_any_copy();
      continue;
    }
    if (!group.takes(*step)) {
      if (auto s = settled(); !s) return s;
      if (auto s = step->copy_now(); !s) return s;
      continue;
    }
    if (group.holds_name_of(*step))
      if (auto s = group.settle(); !s) return s;
    if (is_large(step->listed)) {
      // The files written before it are read back while it is read from
      // the card, and what they did is taken between its reads.
      if (group.settler_free())
        if (auto s = group.hand_on(); !s) return s;
      step->between_reads = [&group] { group.pump_now(); };
    }
    if (auto s = step->write_for_group(group.next_writer()); !s) return run_ended(s.error());
    step->between_reads = nullptr;
    group.add(std::move(step));
    if (auto s = group.keep_writes_bounded(); !s) return s;
    if (group.due())
      if (auto s = group.hand_on(); !s) return s;
  }
  return settled();
}

}  // namespace offload_core::card
