// Threads a run keeps for the whole card instead of starting new ones for
// every file: a card of thousands of photos would otherwise start thousands
// of threads.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace offload_core::offload {

// One thread that runs tasks one after another. A task handed over while the
// thread is still busy (its last task blocked in a drive that stopped
// answering) runs on a new detached thread instead, so nothing ever waits
// behind a stalled drive. The thread is started on first use, is never
// joined, and ends by itself once the object is gone and its task returned.
class ReusableThread {
 public:
  ReusableThread();
  ~ReusableThread();
  ReusableThread(ReusableThread&&) noexcept = default;
  ReusableThread& operator=(ReusableThread&&) = delete;
  ReusableThread(const ReusableThread&) = delete;
  ReusableThread& operator=(const ReusableThread&) = delete;

  // Runs `task` on this thread once it is idle (waiting a moment for a task
  // that is just returning), otherwise on a new detached thread. Throws
  // std::system_error, as std::thread does, when no thread can be started.
  void run(std::function<void()> task);

  // Runs `task` on this thread only when it is idle now; false, the task
  // dropped, when it is busy (its last task may be stuck in a drive), so
  // work that is only a hint never starts a thread behind a stuck one.
  // Throws std::system_error when the thread cannot be started.
  bool try_run(std::function<void()> task);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// How many copies of one destination are flushed at once. A drive (and a
// journalling file system) serves flushes that arrive together with one
// commit and one cache flush, where flushes one after another cost one each.
inline constexpr std::size_t kFlushesAtOnce = 4;

// Copies of this many small files are read back at once on one destination:
// the drive has the next read in hand while one is hashed. (More than two,
// on a drive still being written, measured slower: the reads queue behind
// the writes.)
inline constexpr std::size_t kReadBacksAtOnce = 2;

// Small files read whole are written this many at a time on one
// destination: the caller hands a file to its writers and goes on with the
// next one, taking the outcomes later, so that reading the card, hashing
// and writing overlap instead of taking turns.
inline constexpr std::size_t kWritesAtOnce = 4;

// The threads a run keeps for one destination, one per kind of work that can
// run at once on it. One set per destination, so a destination that stops
// answering holds up only its own work.
struct LaneThreads {
  // Write its copies: the files of a group each on the next one in turn
  // (a file copied on its own on the first).
  std::array<ReusableThread, kWritesAtOnce> writers;
  // Make a group's copies durable while the next group is written: one set
  // for the group being read back, one for the group after it, whose
  // flushes start as soon as it is written.
  std::array<std::array<ReusableThread, kFlushesAtOnce>, 2> flushers;
  std::array<ReusableThread, kReadBacksAtOnce> read_backs;  // read its copies back
  ReusableThread check;  // re-reads a copy an earlier run made
  ReusableThread steps;  // makes the folders of its copies, renames, records or removes them
};

}  // namespace offload_core::offload
