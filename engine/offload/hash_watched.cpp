#include "engine/offload/hash_watched.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/verify/uncached_hash.h"

namespace offload_core::offload {
namespace {

using Clock = std::chrono::steady_clock;

// Everything the read-back thread touches. Owned jointly by the thread and
// the watcher, so an abandoned thread never reaches into a finished call.
struct ReadBack {
  std::atomic<bool> abort{false};
  std::atomic<std::uint64_t> bytes_read{0};
  std::mutex mutex;
  std::condition_variable ended_cv;
  bool ended = false;
  std::optional<velk::Result<velk::Hash128>> result;
};

void run_read_back(std::shared_ptr<ReadBack> shared, std::filesystem::path path,
                   std::shared_ptr<velk::platform::FileIo> io, PauseGate gate, std::chrono::nanoseconds poll) {
  std::optional<velk::Result<velk::Hash128>> result;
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
  std::lock_guard<std::mutex> lock(shared->mutex);
  shared->result = std::move(result);
  shared->ended = true;
  shared->ended_cv.notify_all();
}

WatchedOutcome finished(velk::Result<velk::Hash128> r) {
  WatchedOutcome o;
  o.kind = WatchedOutcome::Kind::Finished;
  o.result.emplace(std::move(r));
  return o;
}

WatchedOutcome ended_as(WatchedOutcome::Kind kind) {
  WatchedOutcome o;
  o.kind = kind;
  return o;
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
    return finished(velk::Error::other("the read-back could not be started: " + std::string(e.what())));
  }

  auto report = [&](std::uint8_t ph, std::uint64_t n) {
    if (progress) progress(ph, n);
  };
  auto last_moved = Clock::now();
  std::uint64_t reported = 0;
  bool was_paused = false;
  for (;;) {
    bool ended;
    {
      std::unique_lock<std::mutex> lock(shared->mutex);
      ended = shared->ended_cv.wait_for(lock, options.poll_interval, [&] { return shared->ended; });
    }
    const std::uint64_t read_so_far = shared->bytes_read.load();
    if (read_so_far != reported) {
      report(phase, read_so_far - reported);
      last_moved = Clock::now();
      reported = read_so_far;
    }
    if (ended) {
      std::lock_guard<std::mutex> lock(shared->mutex);
      if (shared->result) return finished(std::move(*shared->result));
      return finished(velk::Error::other("the read-back ended unexpectedly"));
    }
    if (stop.load()) {
      shared->abort.store(true);
      return ended_as(WatchedOutcome::Kind::Stopped);
    }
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
    if (Clock::now() - last_moved >= limit) {
      shared->abort.store(true);
      return ended_as(WatchedOutcome::Kind::Stalled);
    }
  }
}

std::vector<WatchedOutcome> hash_watched_together(const std::vector<std::filesystem::path>& paths,
                                                  const std::vector<ReusableThread*>& threads,
                                                  const std::atomic<bool>& stop, const PauseGate& gate,
                                                  std::chrono::nanoseconds limit, std::uint8_t phase,
                                                  const PathProgress& progress, const CopyOptions& options) {
  struct Watch {
    std::shared_ptr<ReadBack> shared = std::make_shared<ReadBack>();
    std::optional<WatchedOutcome> outcome;
    std::uint64_t reported = 0;
    Clock::time_point last_moved = Clock::now();
  };
  std::vector<Watch> watches(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    ReusableThread* thread = i < threads.size() ? threads[i] : nullptr;
    auto task = [shared = watches[i].shared, path = paths[i], io = options.file_io, gate,
                 poll = options.poll_interval] { run_read_back(shared, path, io, gate, poll); };
    try {
      if (thread)
        thread->run(std::move(task));
      else
        std::thread(std::move(task)).detach();
    } catch (const std::system_error& e) {
      watches[i].outcome = finished(velk::Error::other("the read-back could not be started: " + std::string(e.what())));
    }
  }

  auto report = [&](std::size_t path, std::uint8_t ph, std::uint64_t n) {
    if (progress) progress(path, ph, n);
  };
  bool was_paused = false;
  for (;;) {
    bool out = false;
    for (std::size_t i = 0; i < watches.size(); ++i) {
      Watch& w = watches[i];
      if (w.outcome) continue;
      bool ended;
      {
        std::lock_guard<std::mutex> lock(w.shared->mutex);
        ended = w.shared->ended;
      }
      const std::uint64_t read_so_far = w.shared->bytes_read.load();
      if (read_so_far != w.reported) {
        report(i, phase, read_so_far - w.reported);
        w.last_moved = Clock::now();
        w.reported = read_so_far;
      }
      if (ended) {
        std::lock_guard<std::mutex> lock(w.shared->mutex);
        w.outcome = w.shared->result ? finished(std::move(*w.shared->result))
                                     : finished(velk::Error::other("the read-back ended unexpectedly"));
        continue;
      }
      out = true;
    }
    if (!out) break;
    if (stop.load()) {
      // A read-back that moves ends at its next read; up to a second is
      // given for that, and only those still out after it end Stopped (a
      // drive that may not answer).
      for (Watch& w : watches)
        if (!w.outcome) w.shared->abort.store(true);
      const auto deadline = Clock::now() + std::chrono::seconds(1);
      for (Watch& w : watches) {
        if (w.outcome) continue;
        std::unique_lock<std::mutex> lock(w.shared->mutex);
        if (w.shared->ended_cv.wait_until(lock, deadline, [&] { return w.shared->ended; }))
          w.outcome = w.shared->result ? finished(std::move(*w.shared->result))
                                       : finished(velk::Error::other("the read-back ended unexpectedly"));
        else
          w.outcome = ended_as(WatchedOutcome::Kind::Stopped);
      }
      break;
    }
    if (gate.is_paused()) {
      if (!was_paused) report(kEveryPath, 3, 0);
      was_paused = true;
      for (Watch& w : watches) w.last_moved = Clock::now();
    } else {
      if (was_paused) report(kEveryPath, phase, 0);
      was_paused = false;
      for (Watch& w : watches) {
        if (w.outcome || Clock::now() - w.last_moved < limit) continue;
        w.shared->abort.store(true);
        w.outcome = ended_as(WatchedOutcome::Kind::Stalled);
      }
    }
    // Sleeps until the first read-back still out ends or a poll passes.
    for (Watch& w : watches) {
      if (w.outcome) continue;
      std::unique_lock<std::mutex> lock(w.shared->mutex);
      w.shared->ended_cv.wait_for(lock, options.poll_interval, [&] { return w.shared->ended; });
      break;
    }
  }
  std::vector<WatchedOutcome> outcomes;
  for (Watch& w : watches) outcomes.push_back(std::move(*w.outcome));
  return outcomes;
}

WatchedOutcome hash_watched_default(const std::filesystem::path& path, const std::atomic<bool>& stop,
                                    const PauseGate& gate, std::uint8_t phase, const PhaseProgress& progress,
                                    const CopyOptions& options, ReusableThread* thread) {
  return hash_watched(path, stop, gate, options.stall_limit, phase, progress, options, thread);
}

}  // namespace offload_core::offload
