// Settling a group of written copies on a thread of its own, so the card
// reader and the writers go on with the next group meanwhile: each
// destination's copies are flushed on its flushing threads, several at once,
// and the files are read back two at a time (a large one alone), each as
// soon as its own copies (and those before them) are flushed on every
// destination and a read-back thread is free, while the later ones are
// still being flushed. The files are reported in order.
//
// Nothing here renames, records or reports a copy verified: the caller does
// that with the reports, on its own thread, once the group is settled.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/result.h"
#include "engine/offload/copy_options.h"
#include "engine/offload/offload_file.h"
#include "engine/offload/pause_gate.h"
#include "engine/offload/reusable_thread.h"

namespace offload_core::offload {

// One file of the group.
struct SettleItem {
  // Its copies (owned by the caller, which leaves them alone until the
  // settling ended). A lane that has an error already is neither flushed
  // nor read back.
  WrittenCopy* written = nullptr;
  std::vector<std::size_t> destinations;  // per lane: the destination it was written to
  std::vector<LaneThreads*> threads;      // per lane: that destination's threads
};

// How the settling ended, once every file's report was handed over.
struct SettleEnd {
  // A stop while the next file's copies were still being flushed: kind
  // interrupted, with stopped_hung naming those destinations. The files
  // from that one on have no report.
  std::optional<velk::Error> stopped_flushing;
  // After a stop: the destinations whose flushes had not ended a second
  // after they were told to stop (their copies are tidied later).
  std::vector<std::size_t> flushes_out;
};

// What the settling hands to the caller's thread, in the order it happened.
struct SettleHandler {
  // Progress of file `item` of the group, as read_back_copies reports it;
  // a file's progress comes after the report of the file before it.
  std::function<void(std::size_t item, std::uint8_t phase, std::uint64_t bytes)> progress;
  // File `item` was read back: its report, or the stop that ended its
  // read-back (stopped_hung naming its lanes), after which no file is
  // read back. Files are handed over in order.
  std::function<void(std::size_t item, velk::Result<OffloadReport> report)> settled;
  // After each batch of what happened was handed over (never empty).
  std::function<void()> handed_over;
};

class GroupSettle {
 public:
  // Starts flushing the copies of `items` at once, so they are on the
  // medium by the time the group before is settled. `threads` holds one
  // entry per destination: the flushes run on its flusher set
  // `flusher_set` (the group before may still be using the other), the
  // read-backs on `read_backs`. Everything passed by reference must
  // outlive wait() or cancel().
  GroupSettle(std::vector<SettleItem> items, std::vector<LaneThreads>& threads, std::size_t flusher_set,
              const std::atomic<bool>& stop, const PauseGate& gate, const CopyOptions& options);
  // Settles the group on `settler` (on the calling thread, before
  // returning, when no thread can be started). Once only.
  void start(ReusableThread& settler);
  // For a group not started, whose files will not be read back: its
  // flushes are told to stop; returns the destinations whose flushes had
  // not ended a second later (their copies are tidied later).
  std::vector<std::size_t> cancel();
  // Once started: waits for the end (handing nothing over) if wait() was
  // not called.
  ~GroupSettle();
  GroupSettle(const GroupSettle&) = delete;
  GroupSettle& operator=(const GroupSettle&) = delete;

  // Hands what happened since the last call to `handler`, without waiting.
  void pump(const SettleHandler& handler);
  // How many files read back wait to be handed over by the next pump.
  std::size_t settled_waiting() const;
  // True once started and every file's report is in hand (wait() then
  // returns at once); never waits.
  bool ended() const;
  // Waits for the end, handing everything over as it comes. Once only.
  SettleEnd wait(const SettleHandler& handler);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  bool started_ = false;
  bool waited_ = false;
};

}  // namespace offload_core::offload
