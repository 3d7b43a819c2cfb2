// Making a group of small copies durable together: each destination's
// copies are written first, then flushed on that destination's flushing
// threads, several at a time. Every copy still gets a flush of its own, but
// the drive has all of them in hand before the first flush, and flushes
// that arrive together are served with one journal commit and one cache
// flush, where a flush after every small copy makes the drive wait each time.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "engine/offload/copy_options.h"
#include "engine/offload/pause_gate.h"
#include "engine/offload/reusable_thread.h"

namespace offload_core::offload {

// One destination's copies of a group, in the order they were written.
struct GroupFlush {
  std::vector<std::shared_ptr<velk::platform::WritableFile>> copies;
  // Its flushing threads kept for the run; threads of its own when empty.
  std::vector<ReusableThread*> threads;
};

// The flushes of a group, started on construction, every destination at
// once, and awaited copy by copy: a copy can be read back as soon as its
// own flush and those of every copy before it ended, while the later ones
// are still being flushed.
class GroupFlushes {
 public:
  explicit GroupFlushes(const std::vector<GroupFlush>& groups);
  ~GroupFlushes();
  GroupFlushes(const GroupFlushes&) = delete;
  GroupFlushes& operator=(const GroupFlushes&) = delete;

  // The stall watch starts now: flushes started before the group's turn
  // came (another group being settled meanwhile) are not given up for the
  // time before it.
  void watch_from_now();

  // Waits until the first counts[d] copies of every destination d have
  // been flushed or given up, watching each destination: one that finishes
  // no flush for options.stall_limit is given up (paused time never
  // counts). On a stop: kind interrupted "offload stopped" whose
  // stopped_hung lists the destinations whose flushes had not ended a
  // second after they were told to stop.
  velk::Status wait_for(const std::vector<std::size_t>& counts, const std::atomic<bool>& stop,
                        const PauseGate& gate, const CopyOptions& options);

  // True when the first counts[d] copies of every destination d have been
  // flushed or given up by now; never waits (nor gives a drive up).
  bool covered(const std::vector<std::size_t>& counts);

  // Copy k of destination d, once waited for or covered: absent when it is on the
  // medium, else its failure text ("write failed: {}", or the stall text
  // ending "finishing the copy" for that copy and every later one of the
  // destination).
  const std::optional<std::string>& result(std::size_t d, std::size_t k) const;

  // Ends the flushes still running (the run stops elsewhere): each is told
  // to stop after the copy it is on, and the destinations whose flushes
  // have not ended a second later are returned.
  std::vector<std::size_t> stop_all();

  struct Watch;

 private:
  std::vector<Watch> watches_;
};

}  // namespace offload_core::offload
