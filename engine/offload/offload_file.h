// Copying one card file to every destination at once, with read-back
// verification and a stall watch per destination.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "common/hash.h"
#include "common/result.h"
#include "engine/offload/card_reads.h"
#include "engine/offload/copy_options.h"
#include "engine/offload/dest_result.h"
#include "engine/offload/hash_watched.h"
#include "engine/offload/pause_gate.h"
#include "engine/offload/reusable_thread.h"

namespace offload_core::offload {

struct OffloadReport {
  velk::Hash128 source_hash = 0;  // XXH3-128 of every byte read from the source
  std::filesystem::path source;
  // One per destination path passed in, same order; `path` is that path.
  std::vector<DestResult> destinations;
  std::uint64_t bytes = 0;  // bytes read from the source
  // The source as its open file stood right after the last read (none when
  // that could not be asked): a stamp that differs from the one taken before
  // the copy means the source was written while it was read.
  std::optional<velk::platform::FileStamp> source_stamp;
  // 0 when no destination verified, 1 when exactly one did, 2 for two or more.
  std::uint8_t verified_class = 0;

  // Sets verified_class from the destinations.
  void rate() {
    std::size_t verified = 0;
    for (const DestResult& dest : destinations) verified += dest.verified;
    verified_class = static_cast<std::uint8_t>(verified < 2 ? verified : 2);
  }
};

// The card file a copy reads. The run opens it itself, through its card
// watch, once it knows it for the file its listing saw, and hands it over
// with that watch; given only a path, the copy opens and reads the file
// under a watch of its own (options.stall_limit, the stop flag).
struct CopySource {
  CopySource(std::filesystem::path p) : path(std::move(p)) {}  // NOLINT: a path is a source
  CopySource(std::filesystem::path p, std::string shown_name, std::shared_ptr<velk::platform::ReadableFile> opened,
             CardReads* watch)
      : path(std::move(p)), name(std::move(shown_name)), file(std::move(opened)), reads(watch) {}

  std::filesystem::path path;
  std::string name;  // how sentences name the file; the path when empty
  std::shared_ptr<velk::platform::ReadableFile> file;  // null: opened by the copy
  CardReads* reads = nullptr;                          // null: a watch of the copy's own
  // What the run read of `file` already, in the same call that opened it:
  // those chunks are copied first, and a file read to its end is not read
  // again.
  const SmallFileRead* taken = nullptr;
};

// Copies `source` to every path of `destinations` (each must not exist yet:
// the run passes partial-file paths), reading the source once in 8 MiB
// chunks shared by one writer thread per destination, then reads every copy
// back uncached, all destinations side by side, and compares hashes.
//
// progress(0, n) after each source read, (3, 0) when a pause takes hold and
// (0, 0) or (1, 0) when it ends, and (1, d) during read-backs. A destination
// that moves nothing for options.stall_limit is given up with a text that
// begins "stopped responding" and is never waited for again.
//
// One destination's failure never fails the call: its DestResult carries the
// text ("open failed: ", "write failed: ", "verify mismatch", "verify read
// failed: ", "stopped responding..."). The call fails with kind invalid input
// "no destinations given"; with the source's own error when it cannot be
// opened or read (a card that does not answer for options.stall_limit gives
// card_stall_text); and with kind interrupted "offload stopped" carrying
// stopped_hung (see hung_on_stop) when `stop` is set. No file is removed here.
//
// `threads`, when not empty, holds one entry per destination: the threads a
// run keeps for it (its writer and its read-back run there), or null for a
// thread of its own for this file.
velk::Result<OffloadReport> offload_file_controlled(const CopySource& source,
                                                    const std::vector<std::filesystem::path>& destinations,
                                                    const PhaseProgress& progress, const std::atomic<bool>& stop,
                                                    const PauseGate& gate, const CopyOptions& options = {},
                                                    const std::vector<LaneThreads*>& threads = {});

// The writers of a copy that were not waited for (internal to the copy).
struct PendingWriters;

// A copy written to every destination but neither made durable nor read back
// yet, for files copied in groups: the group's copies are made durable
// (GroupFlushes), then its files are read back (GroupSettle).
struct WrittenCopy {
  // The source's hash, bytes and stamp; per destination its error when the
  // writing failed or was given up (a text that begins "stopped responding"),
  // never verified yet.
  OffloadReport report;
  // Per destination: given up for not moving.
  std::vector<bool> hung;
  // Per destination: the written copy, still open, for a group flush
  // through it; null where the writing failed.
  std::vector<std::shared_ptr<velk::platform::WritableFile>> files;
  // Set while its writers are still at work (write_copies with
  // `wait_for_writers` false): until finish_writing took their outcomes,
  // `hung` and `files` are empty and no destination has an error.
  std::shared_ptr<PendingWriters> pending;
};

// The first half of offload_file_controlled: the same copy, progress, stall
// watch and failures, but the writers do not flush and nothing is read back.
// Written on writer `writer` (modulo kWritesAtOnce) of each destination's
// threads. With `wait_for_writers` false, a file read whole from the card
// (CopySource::taken) is handed to its writers and returned at once with
// their outcomes pending; the caller takes them with finish_writing before
// the same writer is given another file.
velk::Result<WrittenCopy> write_copies(const CopySource& source,
                                       const std::vector<std::filesystem::path>& destinations,
                                       const PhaseProgress& progress, const std::atomic<bool>& stop,
                                       const PauseGate& gate, const CopyOptions& options,
                                       const std::vector<LaneThreads*>& threads, std::size_t writer = 0,
                                       bool wait_for_writers = true);

// Takes the outcomes of the writers of `written` that were not waited for,
// with the same stall watch: each is waited for until it ends or has not
// moved for the stall limit. A lane whose destination the caller gave up
// meanwhile (`given_up`, per lane) is given up at once. Fails only on a
// stop, as write_copies does (every writer told to stop, stopped_hung
// naming those that had not ended); `written` is then left as it was.
velk::Status finish_writing(WrittenCopy& written, const std::vector<bool>& given_up);

// For a copy whose writers were not waited for and that will not be kept
// (the run ends): every writer is told to stop and given up to a second to
// end. Returns the lanes whose writer had not ended (their partial copy
// may still appear: tidy it later).
std::vector<std::size_t> abandon_writing(WrittenCopy& written);

// The second half, once the copies of `written` were made durable: every
// destination whose error is still absent is read back uncached and
// compared, as offload_file_controlled does (a failure or stall text the
// caller set after a failed group flush is kept, and that copy not read).
// On a stop: kind interrupted with stopped_hung.
velk::Result<OffloadReport> read_back_copies(WrittenCopy written, const PhaseProgress& progress,
                                             const std::atomic<bool>& stop, const PauseGate& gate,
                                             const CopyOptions& options, const std::vector<LaneThreads*>& threads);

// The lanes of `written` whose drive stopped responding before the read-back
// (given up, or failed with a stall text): a stop names them.
std::vector<std::size_t> hung_lanes(const WrittenCopy& written);

// The stop that ended a file's copy, naming (sorted, once each) the lanes
// `hung` whose drive may not answer.
velk::Error stopped_error(std::vector<std::size_t> hung);

// A copy's read-back outcome entered in its lane: verified, or why not
// ("verify read failed: ...", "verify mismatch", or `stall` when it
// stalled). True when the lane is to be named on a stop (it stalled, or a
// stop ended it).
bool enter_read_back(DestResult& dest, const WatchedOutcome& read_back, velk::Hash128 source_hash,
                     const std::string& stall);

// For an error that ended a copy on a stop: the indexes (ascending) of the
// destinations whose drive stopped responding or whose thread had not ended.
// Empty for any other error.
std::vector<std::size_t> hung_on_stop(const velk::Error& error);

}  // namespace offload_core::offload
