#include "engine/offload/group_flush.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/offload/stall.h"

namespace offload_core::offload {
namespace {

using Clock = std::chrono::steady_clock;

// What one destination's flushing shares with the watcher; owned jointly,
// so a flush abandoned in a stalled drive never touches a finished call.
struct Flushing {
  std::mutex mutex;
  std::condition_variable ended_cv;
  std::vector<std::optional<std::string>> results;  // one per copy flushed so far
  bool ended = false;
  std::atomic<bool> abandon{false};
};

void flush_in_order(const std::shared_ptr<Flushing>& f,
                    std::vector<std::shared_ptr<velk::platform::WritableFile>> copies) {
  for (auto& copy : copies) {
    if (f->abandon.load()) break;
    velk::Status flushed = copy->flush_to_medium();
    copy.reset();
    std::lock_guard lock(f->mutex);
    f->results.push_back(flushed ? std::nullopt
                                 : std::optional<std::string>("write failed: " + flushed.error().text()));
  }
  std::lock_guard lock(f->mutex);
  f->ended = true;
  f->ended_cv.notify_all();
}

// One destination's watch: its flush and when it last moved.
struct Watch {
  std::shared_ptr<Flushing> flushing = std::make_shared<Flushing>();
  std::size_t expected = 0;
  std::size_t seen = 0;
  Clock::time_point last_moved = Clock::now();
  std::optional<std::vector<std::optional<std::string>>> outcome;
};

}  // namespace

velk::Result<std::vector<std::vector<std::optional<std::string>>>> flush_groups(
    const std::vector<GroupFlush>& groups, const std::atomic<bool>& stop, const PauseGate& gate,
    const CopyOptions& options) {
  std::vector<Watch> watches(groups.size());
  for (std::size_t d = 0; d < groups.size(); ++d) {
    Watch& w = watches[d];
    w.expected = groups[d].copies.size();
    if (w.expected == 0) {
      w.outcome.emplace();
      continue;
    }
    auto task = [f = w.flushing, copies = groups[d].copies] { flush_in_order(f, copies); };
    try {
      if (groups[d].thread)
        groups[d].thread->run(std::move(task));
      else
        std::thread(std::move(task)).detach();
    } catch (const std::system_error&) {
      w.outcome.emplace(w.expected, "write failed: the writer thread could not be started");
    }
  }

  const std::string stall = stall_text(whole_stall_secs(options.stall_limit), "finishing the copy");
  for (;;) {
    bool waiting = false;
    for (Watch& w : watches) {
      if (w.outcome) continue;
      std::unique_lock lock(w.flushing->mutex);
      if (w.flushing->ended) {
        w.outcome = w.flushing->results;
        // A copy whose flush never ran (the writer gave up) is not on the medium.
        w.outcome->resize(w.expected, "write failed: writer thread ended");
        continue;
      }
      if (w.flushing->results.size() != w.seen || gate.is_paused()) {
        w.seen = w.flushing->results.size();
        w.last_moved = Clock::now();  // paused time never counts as a stall
      } else if (Clock::now() - w.last_moved >= options.stall_limit) {
        w.flushing->abandon.store(true);
        w.outcome = w.flushing->results;
        w.outcome->resize(w.expected, stall);
        continue;
      }
      waiting = true;
    }
    if (!waiting) break;
    if (stop.load()) {
      // A flush that moves ends after the copy it is on; up to a second is
      // given for that, and only the destinations still out after it are
      // named (a drive that may not answer).
      for (Watch& w : watches)
        if (!w.outcome) w.flushing->abandon.store(true);
      const auto deadline = Clock::now() + std::chrono::seconds(1);
      std::vector<std::size_t> out;
      for (std::size_t d = 0; d < watches.size(); ++d) {
        if (watches[d].outcome) continue;
        std::unique_lock lock(watches[d].flushing->mutex);
        if (!watches[d].flushing->ended_cv.wait_until(lock, deadline, [&] { return watches[d].flushing->ended; }))
          out.push_back(d);
      }
      velk::Error e = velk::Error::interrupted("offload stopped");
      e.stopped_hung = std::move(out);
      return e;
    }
    // Sleeps until the first unfinished destination ends or a poll passes.
    for (Watch& w : watches) {
      if (w.outcome) continue;
      std::unique_lock lock(w.flushing->mutex);
      w.flushing->ended_cv.wait_for(lock, options.poll_interval, [&] { return w.flushing->ended; });
      break;
    }
  }
  std::vector<std::vector<std::optional<std::string>>> results;
  for (Watch& w : watches) results.push_back(std::move(*w.outcome));
  return results;
}

}  // namespace offload_core::offload
