// A read-back on a thread of its own, watched from the caller's thread: the
// watcher reports progress, honours pause and stop, and gives up on a drive
// that stops moving without waiting for it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/hash.h"
#include "common/result.h"
#include "engine/offload/copy_options.h"
#include "engine/offload/pause_gate.h"
#include "engine/offload/reusable_thread.h"

namespace offload_core::offload {

struct WatchedOutcome {
  enum class Kind {
    Finished,  // the read-back ended: `result` holds its hash or its error
    Stalled,   // nothing was read for the stall limit (the thread is abandoned)
    Stopped,   // the run's stop flag was set (the thread is abandoned)
  };
  Kind kind = Kind::Finished;
  std::optional<velk::Result<velk::Hash128>> result;  // set only when Finished
};

// Hashes `path` uncached on `thread` (a read-back thread kept for the run)
// when given, else on a detached thread of its own. On the calling thread it calls
// progress(phase, d) for the d bytes read since the previous report (the
// reports add up to the bytes read back), progress(3, 0) once when a pause
// takes hold and progress(phase, 0) when it ends; paused time never counts as
// a stall. A stop is noticed within one poll interval. `limit` is the stall
// limit (options.stall_limit is not used here); options give the file
// operations and the poll interval. The copy lanes use phase 1, the archive
// re-check its own limit.
WatchedOutcome hash_watched(const std::filesystem::path& path, const std::atomic<bool>& stop,
                            const PauseGate& gate, std::chrono::nanoseconds limit, std::uint8_t phase,
                            const PhaseProgress& progress, const CopyOptions& options = {},
                            ReusableThread* thread = nullptr);

// Progress of one of several read-backs: `path` is its index, or
// kEveryPath for a pause taking hold (phase 3) or ending (bytes 0), which
// holds them all.
using PathProgress = std::function<void(std::size_t path, std::uint8_t phase, std::uint64_t bytes)>;
inline constexpr std::size_t kEveryPath = static_cast<std::size_t>(-1);

// Several read-backs at once, each on its own thread (`threads`, one per
// path, null for a thread of its own) and each with its own stall watch, so
// copies on separate drives are read back side by side. Each reports as one
// read-back does, under its index; a pause is reported once. On a stop
// every read-back is told to end; those that have not ended a second later
// end Stopped (the caller sees the stop flag).
std::vector<WatchedOutcome> hash_watched_together(const std::vector<std::filesystem::path>& paths,
                                                  const std::vector<ReusableThread*>& threads,
                                                  const std::atomic<bool>& stop, const PauseGate& gate,
                                                  std::chrono::nanoseconds limit, std::uint8_t phase,
                                                  const PathProgress& progress, const CopyOptions& options = {});

// Read-backs watched together as hash_watched_together watches them, but
// started one by one while others are still out, so a drive can be handed
// the next read as soon as one ends instead of once a whole set has ended.
class ReadBackWatch {
 public:
  ReadBackWatch(const std::atomic<bool>& stop, const PauseGate& gate, std::chrono::nanoseconds limit,
                std::uint8_t phase, const CopyOptions& options);
  ~ReadBackWatch();
  ReadBackWatch(const ReadBackWatch&) = delete;
  ReadBackWatch& operator=(const ReadBackWatch&) = delete;

  // Starts hashing `path` uncached on `thread` (null: a thread of its own)
  // and returns its index; one that cannot be started has ended at once
  // with that error.
  std::size_t start(const std::filesystem::path& path, ReusableThread* thread);

  // Reports what every read-back still out has read since the last step
  // (a pause taking hold or ending once, as kEveryPath), takes the ones
  // that ended and gives up those that stalled; when none of them ended,
  // first waits up to a poll interval for one to end. False once the stop
  // flag is seen: every read-back still out was told to end, and those that
  // had not a second later ended Stopped.
  bool step(const PathProgress& progress);

  // Read-back `i`'s outcome, once it has one.
  const std::optional<WatchedOutcome>& outcome(std::size_t i) const;
  bool all_ended() const;

  struct Shared;

 private:
  struct Watch;
  const std::atomic<bool>& stop_;
  const PauseGate& gate_;
  std::chrono::nanoseconds limit_;
  std::uint8_t phase_;
  const CopyOptions& options_;
  std::shared_ptr<Shared> shared_;
  std::vector<Watch> watches_;
  bool was_paused_ = false;
};

// The same with options.stall_limit (60 seconds by default). The card run
// uses it with phase 2 when it checks a copy made by an earlier session.
WatchedOutcome hash_watched_default(const std::filesystem::path& path, const std::atomic<bool>& stop,
                                    const PauseGate& gate, std::uint8_t phase, const PhaseProgress& progress,
                                    const CopyOptions& options = {}, ReusableThread* thread = nullptr);

}  // namespace offload_core::offload
