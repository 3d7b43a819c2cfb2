/*
 * Hashes copies on threads of their own while the calling thread watches how many bytes come in,
 * so a drive that stops answering holds up only the reading thread. The two sides share one
 * jointly owned state: the reader adds bytes and leaves its result there, the watcher sets the
 * abort flag. One function watches a single read-back until it has an outcome; the class watches
 * several, started at any time, and its owner calls step() repeatedly, which reports progress,
 * settles outcomes and sleeps for at most about one poll interval between rounds.
 */
#include "engine/offload/hash_watched.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/verify/uncached_hash.h"

namespace offload_core::offload {

// Wakes a watcher of several read-backs when any of them ends.
struct ReadBackWatch::Shared {
  std::mutex mutex;
  std::condition_variable cv;
  // Only grows, so a watcher that noted it before looking at its read-backs can tell whether one
  // ended since.
  std::uint64_t ended = 0;  // read-backs that ended so far
};

namespace {

using Clock = std::chrono::steady_clock;

// Everything the read-back thread touches. Owned jointly by the thread and
// the watcher, so an abandoned thread never reaches into a finished call.
struct ReadBack {
  // Set by the watcher on a stop or a stall; the reader looks at it while hashing and while held
  // by a pause.
  std::atomic<bool> abort{false};
  // A running total: the watcher reports the difference from what it reported before.
  std::atomic<std::uint64_t> bytes_read{0};
  std::mutex mutex;
  std::condition_variable ended_cv;
  bool ended = false;
  // Still empty after `ended` when hashing threw; result_of turns that into an error.
  std::optional<velk::Result<velk::Hash128>> result;
  // Told too when the read-back ends, when it is watched with others.
  std::shared_ptr<ReadBackWatch::Shared> notify;
};

// Takes everything by value: a read that hangs may return long after the watcher gave up and its
// caller's variables are gone.
void run_read_back(std::shared_ptr<ReadBack> shared, std::filesystem::path path,
                   std::shared_ptr<velk::platform::FileIo> io, PauseGate gate, std::chrono::nanoseconds poll) {
  std::optional<velk::Result<velk::Hash128>> result;
  // An exception leaving a detached thread would end the whole process, so none gets past here.
  try {
    auto on_read = [&](std::uint64_t n) {
      shared->bytes_read.fetch_add(n);
      // A paused read-back holds between two reads.
      while (gate.is_paused() && !shared->abort.load()) std::this_thread::sleep_for(poll);
    };
    result.emplace(verify::hash_file_uncached_abortable(path, on_read, shared->abort, *io));
  } catch (...) {
    // Ends without a result; the watcher reports that.
  }
  {
    // The result and the flag change under one lock, so whoever sees `ended` also finds the
    // result.
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->result = std::move(result);
    shared->ended = true;
    shared->ended_cv.notify_all();
  }
  if (shared->notify) {
    // Counted only after `ended` is set and that lock released: a watcher woken by the new count
    // finds the flag already set, and the two mutexes are not held together here.
    std::lock_guard<std::mutex> lock(shared->notify->mutex);
    ++shared->notify->ended;
    shared->notify->cv.notify_all();
  }
}

// Finished means the read-back ended by itself; the result may still be an error.
WatchedOutcome finished(velk::Result<velk::Hash128> r) {
  WatchedOutcome o;
  o.kind = WatchedOutcome::Kind::Finished;
  o.result.emplace(std::move(r));
  return o;
}

// For Stopped and Stalled, which carry no result.
WatchedOutcome ended_as(WatchedOutcome::Kind kind) {
  WatchedOutcome o;
  o.kind = kind;
  return o;
}

// The outcome of a read-back that ended; called with its mutex held.
WatchedOutcome result_of(ReadBack& read) {
  // Moves the result out, so it is asked for once per read-back.
  if (read.result) return finished(std::move(*read.result));
  return finished(velk::Error::other("the read-back ended unexpectedly"));
}

}  // namespace

WatchedOutcome hash_watched(const std::filesystem::path& path, const std::atomic<bool>& stop,
                            const PauseGate& gate, std::chrono::nanoseconds limit, std::uint8_t phase,
                            const PhaseProgress& progress, const CopyOptions& options, ReusableThread* thread) {
  auto shared = std::make_shared<ReadBack>();
  try {
    if (thread)
      thread->run([shared, path, io = options.file_io, gate, poll = options.poll_interval] {
        run_read_back(shared, path, io, gate, poll);
      });
    else
      std::thread(run_read_back, shared, path, options.file_io, gate, options.poll_interval).detach();
  } catch (const std::system_error& e) {
    // No thread to be had counts as a read-back that ended with an error, not as an exception for
    // the caller.
    return finished(velk::Error::other("the read-back could not be started: " + std::string(e.what())));
  }

  auto report = [&](std::uint8_t ph, std::uint64_t n) {
    if (progress) progress(ph, n);
  };
  // The limit runs from here, so a drive that never delivers a first byte is given up too.
  auto last_moved = Clock::now();
  std::uint64_t reported = 0;
  bool was_paused = false;
  for (;;) {
    bool ended;
    {
      std::unique_lock<std::mutex> lock(shared->mutex);
      ended = shared->ended_cv.wait_for(lock, options.poll_interval, [&] { return shared->ended; });
    }
    // Loaded after `ended` was looked at, so the last bytes are reported before the outcome is
    // returned: with 4 MiB reported and 10 MiB read, 6 MiB more.
    const std::uint64_t read_so_far = shared->bytes_read.load();
    if (read_so_far != reported) {
      report(phase, read_so_far - reported);
      last_moved = Clock::now();
      reported = read_so_far;
    }
    // Checked before the stop, so a hash already complete is kept even when a stop arrives in the
    // same round.
    if (ended) {
      std::lock_guard<std::mutex> lock(shared->mutex);
      return result_of(*shared);
    }
    // Returns without waiting for the reader, which may be stuck in a read; the shared state lives
    // on with it.
    if (stop.load()) {
      shared->abort.store(true);
      return ended_as(WatchedOutcome::Kind::Stopped);
    }
    // Each paused round moves the stall clock on, so after a pause the drive has the full limit
    // again. Phase 3 is reported once per pause, and the normal phase with 0 bytes once it is
    // over.
    if (gate.is_paused()) {
      if (!was_paused) report(3, 0);
      last_moved = Clock::now();
      was_paused = true;
      continue;
    }
    if (was_paused) {
      report(phase, 0);
      was_paused = false;
    }
    // With a limit of 30 s, a read-back last seen moving at 12 s is given up in the first round at
    // or after 42 s.
    if (Clock::now() - last_moved >= limit) {
      shared->abort.store(true);
      return ended_as(WatchedOutcome::Kind::Stalled);
    }
  }
}

struct ReadBackWatch::Watch {
  std::shared_ptr<ReadBack> read = std::make_shared<ReadBack>();
  std::optional<WatchedOutcome> outcome;
  std::uint64_t reported = 0;
  Clock::time_point last_moved = Clock::now();
};

ReadBackWatch::ReadBackWatch(const std::atomic<bool>& stop, const PauseGate& gate, std::chrono::nanoseconds limit,
                             std::uint8_t phase, const CopyOptions& options)
    : stop_(stop), gate_(gate), limit_(limit), phase_(phase), options_(options),
      shared_(std::make_shared<Shared>()) {}

// Defined here, where Watch and Shared are complete types. A reader still out holds its own
// pointers to what it uses.
ReadBackWatch::~ReadBackWatch() = default;

// The index returned, 0 for the first, names the read-back in outcome() and in the progress calls.
std::size_t ReadBackWatch::start(const std::filesystem::path& path, ReusableThread* thread) {
  Watch& w = watches_.emplace_back();
  w.read->notify = shared_;
  auto task = [read = w.read, path, io = options_.file_io, gate = gate_, poll = options_.poll_interval] {
    run_read_back(read, path, io, gate, poll);
  };
  try {
    if (thread)
      thread->run(std::move(task));
    else
      std::thread(std::move(task)).detach();
  } catch (const std::system_error& e) {
    // No reader will ever set `ended` for this entry; the outcome given here makes step() pass
    // over it.
    w.outcome = finished(velk::Error::other("the read-back could not be started: " + std::string(e.what())));
  }
  return watches_.size() - 1;
}

const std::optional<WatchedOutcome>& ReadBackWatch::outcome(std::size_t i) const { return watches_[i].outcome; }

bool ReadBackWatch::all_ended() const {
  return std::all_of(watches_.begin(), watches_.end(), [](const Watch& w) { return w.outcome.has_value(); });
}

// One round over the read-backs still out. False means a stop ended them, and by then every one
// has an outcome; true says only that the caller may go on, so it checks the outcomes itself.
bool ReadBackWatch::step(const PathProgress& progress) {
  std::uint64_t ended_before;
  {
    std::lock_guard lock(shared_->mutex);
    // Noted before the flags are looked at: a read-back that ends during the round changes the
    // count, and the sleep at the end returns at once instead of missing it.
    ended_before = shared_->ended;
  }
  auto report = [&](std::size_t path, std::uint8_t ph, std::uint64_t n) {
    if (progress) progress(path, ph, n);
  };
  bool out = false, any_ended = false;
  for (std::size_t i = 0; i < watches_.size(); ++i) {
    Watch& w = watches_[i];
    if (w.outcome) continue;
    bool ended;
    {
      std::lock_guard<std::mutex> lock(w.read->mutex);
      ended = w.read->ended;
    }
    const std::uint64_t read_so_far = w.read->bytes_read.load();
    if (read_so_far != w.reported) {
      report(i, phase_, read_so_far - w.reported);
      w.last_moved = Clock::now();
      w.reported = read_so_far;
    }
    if (ended) {
      std::lock_guard<std::mutex> lock(w.read->mutex);
      w.outcome = result_of(*w.read);
      any_ended = true;
      continue;
    }
    out = true;
  }
  // Comes before the stop check, so a stop does not turn a round in which everything ended into a
  // false.
  if (!out) return true;
  if (stop_.load()) {
    // A read-back that moves ends at its next read; up to a second is
    // given for that, and only those still out after it end Stopped (a
    // drive that may not answer).
    for (Watch& w : watches_)
      if (!w.outcome) w.read->abort.store(true);
    // One deadline shared by all: three hung drives cost one second together, not three.
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    for (Watch& w : watches_) {
      if (w.outcome) continue;
      std::unique_lock<std::mutex> lock(w.read->mutex);
      if (w.read->ended_cv.wait_until(lock, deadline, [&] { return w.read->ended; }))
        w.outcome = result_of(*w.read);
      else
        w.outcome = ended_as(WatchedOutcome::Kind::Stopped);
    }
    return false;
  }
  if (gate_.is_paused()) {
    if (!was_paused_) report(kEveryPath, 3, 0);
    was_paused_ = true;
    for (Watch& w : watches_) w.last_moved = Clock::now();
  } else {
    if (was_paused_) report(kEveryPath, phase_, 0);
    was_paused_ = false;
    for (Watch& w : watches_) {
      // Each read-back has its own clock, so a drive that moves does not keep a hung one from
      // being given up.
      if (w.outcome || Clock::now() - w.last_moved < limit_) continue;
      w.read->abort.store(true);
      w.outcome = ended_as(WatchedOutcome::Kind::Stalled);
      any_ended = true;
    }
  }
  // No sleep when something ended, so the caller can use the outcome and the freed thread right
  // away.
  if (any_ended) return true;
  // Sleeps until a read-back still out ends or a poll passes.
  std::unique_lock lock(shared_->mutex);
  shared_->cv.wait_for(lock, options_.poll_interval, [&] { return shared_->ended != ended_before; });
  return true;
}

std::vector<WatchedOutcome> hash_watched_together(const std::vector<std::filesystem::path>& paths,
                                                  const std::vector<ReusableThread*>& threads,
                                                  const std::atomic<bool>& stop, const PauseGate& gate,
                                                  std::chrono::nanoseconds limit, std::uint8_t phase,
                                                  const PathProgress& progress, const CopyOptions& options) {
  ReadBackWatch watch(stop, gate, limit, phase, options);
  // `threads` may be shorter than `paths`: with three paths and two threads, the third gets a
  // thread of its own.
  for (std::size_t i = 0; i < paths.size(); ++i) watch.start(paths[i], i < threads.size() ? threads[i] : nullptr);
  while (!watch.all_ended())
    if (!watch.step(progress)) break;
  std::vector<WatchedOutcome> outcomes;
  // Every outcome is set here: the loop ends when all have one, or when step() returned false
  // after filling in the rest. They come back in the order of `paths`.
  for (std::size_t i = 0; i < paths.size(); ++i) outcomes.push_back(*watch.outcome(i));
  return outcomes;
}

WatchedOutcome hash_watched_default(const std::filesystem::path& path, const std::atomic<bool>& stop,
                                    const PauseGate& gate, std::uint8_t phase, const PhaseProgress& progress,
                                    const CopyOptions& options, ReusableThread* thread) {
  return hash_watched(path, stop, gate, options.stall_limit, phase, progress, options, thread);
}

}  // namespace offload_core::offload
