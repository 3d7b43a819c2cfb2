// Blocking calls on a card or a drive made on other threads and watched from
// the caller's: the caller waits until a call returns, until it has gone the
// stall limit without moving, or until the run's stop flag is set, and never
// waits for a call that does not come back. Such a call keeps its thread,
// stuck in the drive, which ends by itself if the drive ever answers; a job
// therefore owns everything it touches (it may outlive its caller).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "engine/offload/reusable_thread.h"

namespace offload_core::offload {

// What a job shows of its progress: a job of many small steps (a walk of a
// folder tree) counts them, and each count restarts its stall clock.
using Activity = std::atomic<std::uint64_t>;

struct CallWatch {
  const std::atomic<bool>* stop = nullptr;  // none: only the stall limit ends a wait
  std::chrono::nanoseconds stall_limit = std::chrono::seconds(60);
  std::chrono::nanoseconds poll_interval = std::chrono::milliseconds(10);
};

enum class CallEnd {
  Answered,  // the job returned; its value is there
  Stalled,   // nothing moved for the stall limit
  Stopped,   // the stop flag was set first
  Broken,    // the job ended without an answer (it threw)
};

template <class T>
struct Watched {
  CallEnd end = CallEnd::Answered;
  std::optional<T> value;  // set when Answered
  bool answered() const { return end == CallEnd::Answered; }
};

// Several calls, one per drive, watched together: each ends on its own,
// so one drive that does not answer holds up none of the others.
template <class T>
class WatchedCalls {
 public:
  using Job = std::function<T(Activity&)>;

  explicit WatchedCalls(CallWatch watch) : watch_(watch) {}

  // Starts `job` on `thread` when given (a thread kept for one drive; a new
  // one when that one is still stuck in an earlier call), else on a thread
  // of its own. Returns its index. Throws std::system_error when no thread
  // can be started.
  std::size_t start(Job job, ReusableThread* thread = nullptr) {
    auto call = std::make_shared<Call>();
    call->done_signal = signal_;
    auto task = [call, job = std::move(job)] {
      std::optional<T> value;
      try {
        value.emplace(job(call->activity));
      } catch (...) {
        // A job that throws has no answer to give; it ended all the same.
      }
      {
        std::lock_guard lock(call->mutex);
        call->value = std::move(value);
        call->ended = true;
      }
      std::lock_guard lock(call->done_signal->mutex);
      ++call->done_signal->ended;
      call->done_signal->cv.notify_all();
    };
    if (thread)
      thread->run(std::move(task));
    else
      std::thread(std::move(task)).detach();
    calls_.push_back(Slot{std::move(call)});
    return calls_.size() - 1;
  }

  // Waits until every call has ended, stalled, or the stop flag is set (then
  // every call still out ends Stopped).
  std::vector<Watched<T>> wait_all() {
    using Clock = std::chrono::steady_clock;
    for (;;) {
      std::uint64_t ended_before;
      {
        std::lock_guard lock(signal_->mutex);
        ended_before = signal_->ended;
      }
      bool out = false;
      const auto now = Clock::now();
      for (Slot& s : calls_) {
        if (s.outcome) continue;
        {
          std::lock_guard lock(s.call->mutex);
          if (s.call->ended) {
            s.outcome = Watched<T>{s.call->value ? CallEnd::Answered : CallEnd::Broken, std::move(s.call->value)};
            continue;
          }
        }
        const std::uint64_t moved = s.call->activity.load();
        if (moved != s.seen) {
          s.seen = moved;
          s.last_moved = now;
        }
        if (now - s.last_moved >= watch_.stall_limit) {
          s.outcome = Watched<T>{CallEnd::Stalled, std::nullopt};
          continue;
        }
        out = true;
      }
      if (!out) break;
      if (watch_.stop && watch_.stop->load()) {
        for (Slot& s : calls_)
          if (!s.outcome) s.outcome = Watched<T>{CallEnd::Stopped, std::nullopt};
        break;
      }
      std::unique_lock lock(signal_->mutex);
      signal_->cv.wait_for(lock, watch_.poll_interval, [&] { return signal_->ended != ended_before; });
    }
    std::vector<Watched<T>> outcomes;
    for (Slot& s : calls_) outcomes.push_back(std::move(*s.outcome));
    calls_.clear();
    return outcomes;
  }

 private:
  struct Signal {
    std::mutex mutex;
    std::condition_variable cv;
    std::uint64_t ended = 0;
  };
  struct Call {
    std::mutex mutex;
    bool ended = false;
    std::optional<T> value;
    Activity activity{0};
    std::shared_ptr<Signal> done_signal;
  };
  struct Slot {
    std::shared_ptr<Call> call;
    std::optional<Watched<T>> outcome{};
    std::uint64_t seen = 0;
    std::chrono::steady_clock::time_point last_moved = std::chrono::steady_clock::now();
  };

  CallWatch watch_;
  std::shared_ptr<Signal> signal_ = std::make_shared<Signal>();
  std::vector<Slot> calls_;
};

// One watched call.
template <class T>
Watched<T> call_watched(std::function<T(Activity&)> job, const CallWatch& watch, ReusableThread* thread = nullptr) {
  WatchedCalls<T> calls(watch);
  calls.start(std::move(job), thread);
  return std::move(calls.wait_all().front());
}

}  // namespace offload_core::offload
