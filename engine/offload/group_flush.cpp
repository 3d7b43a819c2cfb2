#include "engine/offload/group_flush.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "engine/offload/stall.h"

namespace offload_core::offload {
namespace {

using Clock = std::chrono::steady_clock;

// The failure of a copy whose flush never ran (its flushing was told to stop).
constexpr std::string_view kNotRun = "write failed: writer thread ended";

// What one destination's flushing threads share with the watcher; owned
// jointly, so a flush abandoned in a stalled drive never touches a finished
// call.
struct Flushing {
  explicit Flushing(std::vector<std::shared_ptr<velk::platform::WritableFile>> to_flush = {})
      : copies(std::move(to_flush)), done(copies.size()) {}

  std::mutex mutex;
  std::condition_variable moved_cv;  // a copy was flushed, or the flushing ended
  // The results in order, as far as every copy before is flushed too: a copy
  // counts as flushed only once the copies written before it are.
  std::vector<std::optional<std::string>> results;
  bool ended = false;  // every flushing thread has returned
  std::atomic<bool> abandon{false};

  // Each thread takes the next copy not yet taken and lets go of it once flushed.
  std::vector<std::shared_ptr<velk::platform::WritableFile>> copies;
  std::atomic<std::size_t> next{0};
  std::vector<std::optional<std::optional<std::string>>> done;  // per copy, once its flush returned
  std::size_t running = 0;  // flushing threads not yet returned
};

void flush_some(const std::shared_ptr<Flushing>& f) {
  for (;;) {
    if (f->abandon.load()) break;
    const std::size_t k = f->next.fetch_add(1);
    if (k >= f->copies.size()) break;
    velk::Status flushed = f->copies[k]->flush_to_medium();
    f->copies[k].reset();
    std::optional<std::string> failure;
    if (!flushed) failure = "write failed: " + flushed.error().text();
    std::lock_guard lock(f->mutex);
    f->done[k] = std::move(failure);
    const std::size_t before = f->results.size();
    while (f->results.size() < f->done.size() && f->done[f->results.size()])
      f->results.push_back(*f->done[f->results.size()]);
    if (f->results.size() != before) f->moved_cv.notify_all();
  }
  std::lock_guard lock(f->mutex);
  if (--f->running == 0) {
    f->ended = true;
    f->moved_cv.notify_all();
  }
}

}  // namespace

// One destination's watch: its flushing, what is known of it, and when it
// last moved.
struct GroupFlushes::Watch {
  std::shared_ptr<Flushing> flushing = std::make_shared<Flushing>();
  std::size_t expected = 0;
  std::vector<std::optional<std::string>> known;  // copied from the flushing as it moves
  bool over = false;  // every result known: ended, or given up
  Clock::time_point last_moved = Clock::now();

  // Takes in what the flushing did since the last look; true when it moved.
  // Called with its mutex held.
  bool take_in() {
    const bool moved = flushing->results.size() != known.size();
    known = flushing->results;
    if (flushing->ended) {
      // A copy whose flush never ran (told to stop) is not on the medium.
      known.resize(expected, std::string(kNotRun));
      over = true;
    }
    return moved;
  }
  bool covers(std::size_t count) const { return over || known.size() >= count; }
};

GroupFlushes::GroupFlushes(const std::vector<GroupFlush>& groups) : watches_(groups.size()) {
  for (std::size_t d = 0; d < groups.size(); ++d) {
    Watch& w = watches_[d];
    w.expected = groups[d].copies.size();
    if (w.expected == 0) {
      w.over = true;
      continue;
    }
    w.flushing = std::make_shared<Flushing>(groups[d].copies);
    const std::size_t threads = std::min(w.expected, kFlushesAtOnce);
    w.flushing->running = threads;
    std::size_t started = 0;
    for (std::size_t t = 0; t < threads; ++t) {
      auto task = [f = w.flushing] { flush_some(f); };
      try {
        if (t < groups[d].threads.size() && groups[d].threads[t])
          groups[d].threads[t]->run(std::move(task));
        else
          std::thread(std::move(task)).detach();
        ++started;
      } catch (const std::system_error&) {
        // The threads that did start flush every copy.
        std::lock_guard lock(w.flushing->mutex);
        if (--w.flushing->running == 0) {
          w.flushing->ended = true;
          w.flushing->moved_cv.notify_all();
        }
      }
    }
    if (started == 0) {
      w.known.assign(w.expected, "write failed: the writer thread could not be started");
      w.over = true;
    }
  }
}

GroupFlushes::~GroupFlushes() {
  // Nothing waits for flushes no one asked about any more.
  for (Watch& w : watches_) w.flushing->abandon.store(true);
}

void GroupFlushes::watch_from_now() {
  for (Watch& w : watches_) w.last_moved = Clock::now();
}

velk::Status GroupFlushes::wait_for(const std::vector<std::size_t>& counts, const std::atomic<bool>& stop,
                                    const PauseGate& gate, const CopyOptions& options) {
  const std::string stall = stall_text(whole_stall_secs(options.stall_limit), "finishing the copy");
  for (;;) {
    Watch* waiting = nullptr;
    for (std::size_t d = 0; d < watches_.size(); ++d) {
      Watch& w = watches_[d];
      const std::size_t count = d < counts.size() ? counts[d] : 0;
      if (w.covers(count)) continue;
      std::unique_lock lock(w.flushing->mutex);
      if (w.take_in() || gate.is_paused()) {
        w.last_moved = Clock::now();  // paused time never counts as a stall
      } else if (Clock::now() - w.last_moved >= options.stall_limit) {
        w.flushing->abandon.store(true);
        w.known.resize(w.expected, stall);
        w.over = true;
        continue;
      }
      if (!w.covers(count) && !waiting) waiting = &w;
    }
    if (!waiting) return {};
    if (stop.load()) {
      velk::Error e = velk::Error::interrupted("offload stopped");
      e.stopped_hung = stop_all();
      return e;
    }
    // Sleeps until the first destination still awaited moves or a poll passes.
    std::unique_lock lock(waiting->flushing->mutex);
    const std::size_t seen = waiting->known.size();
    waiting->flushing->moved_cv.wait_for(lock, options.poll_interval, [&] {
      return waiting->flushing->ended || waiting->flushing->results.size() != seen;
    });
  }
}

bool GroupFlushes::covered(const std::vector<std::size_t>& counts) {
  for (std::size_t d = 0; d < watches_.size(); ++d) {
    Watch& w = watches_[d];
    const std::size_t count = d < counts.size() ? counts[d] : 0;
    if (w.covers(count)) continue;
    std::lock_guard lock(w.flushing->mutex);
    if (w.take_in()) w.last_moved = Clock::now();
    if (!w.covers(count)) return false;
  }
  return true;
}

const std::optional<std::string>& GroupFlushes::result(std::size_t d, std::size_t k) const {
  return watches_.at(d).known.at(k);
}

std::vector<std::size_t> GroupFlushes::stop_all() {
  // A flush that moves ends after the copy it is on; up to a second is
  // given for that, and only the destinations still out after it are named
  // (a drive that may not answer).
  for (Watch& w : watches_)
    if (!w.over) w.flushing->abandon.store(true);
  const auto deadline = Clock::now() + std::chrono::seconds(1);
  std::vector<std::size_t> out;
  for (std::size_t d = 0; d < watches_.size(); ++d) {
    Watch& w = watches_[d];
    if (w.over) continue;
    std::unique_lock lock(w.flushing->mutex);
    if (!w.flushing->moved_cv.wait_until(lock, deadline, [&] { return w.flushing->ended; })) out.push_back(d);
  }
  return out;
}

}  // namespace offload_core::offload
