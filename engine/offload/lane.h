// One destination of the file being copied (internal to the copy).
//
// The copying thread hands chunks to a writer thread per destination through a
// bounded queue; the writer reports an activity counter (so the copier can
// tell a slow drive from a stopped one) and, at its end, one outcome.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/copy/chunk_pool.h"
#include "engine/offload/reusable_thread.h"
#include "platform/file_io/file_io.h"

namespace offload_core::offload {

inline constexpr std::size_t kLaneQueueCapacity = 4;

using ChunkRef = std::shared_ptr<const copy::Chunk>;

// A lane's outcome: success, or a failure text for the operator's log.
struct LaneOutcome {
  std::optional<std::string> failure;  // absent on success
  static LaneOutcome success() { return {}; }
  static LaneOutcome failed(std::string text) { return {std::move(text)}; }
};

// State shared by the copying thread and one writer thread; owned jointly so
// that a writer abandoned in a stalled drive never touches freed memory.
struct LaneShared {
  std::mutex mutex;
  std::condition_variable chunk_ready;  // the writer waits here for work
  std::condition_variable chunk_taken;  // the copier waits here on a full queue
  std::condition_variable ended_cv;     // the copier waits here for the outcome
  std::deque<ChunkRef> queue;
  bool sender_closed = false;  // no more chunks will come
  bool writer_ended = false;   // the writer is gone; sending is pointless
  std::optional<LaneOutcome> outcome;
  std::uint64_t consumed = 0;  // chunks the writer has taken

  // +1 after the open, after each chunk written whole, after the final flush.
  std::atomic<std::uint64_t> activity{0};
  // Tells the writer to abandon the copy.
  std::atomic<bool> stop{false};
  // Set before the writer starts: leave the copy unflushed and hand it back
  // open in `written` (its group is made durable at once later).
  bool defer_flush = false;
  std::shared_ptr<velk::platform::WritableFile> written;
};

enum class SendResult { Accepted, Full, WriterGone };

class Lane {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts the writer that creates `path` exclusively and writes what it is
  // handed: on `thread` (the destination's writer kept for the run) when
  // given, else on a detached thread of its own.
  // With `defer_flush` the writer does not flush: a successful copy is
  // handed back open (written_file) for a later flush of its group.
  // With `whole`, the writer is given the whole file at once: those chunks
  // and nothing after them (the lane is not sending).
  static Lane start(const std::filesystem::path& path, std::shared_ptr<velk::platform::FileIo> io,
                    ReusableThread* thread = nullptr, bool defer_flush = false,
                    const std::vector<ChunkRef>* whole = nullptr);

  bool sending() const { return sender_open_; }
  bool hung() const { return hung_; }
  const std::optional<LaneOutcome>& result() const { return result_; }
  void set_result(LaneOutcome r) { result_ = std::move(r); }
  std::uint64_t chunks_sent() const { return chunks_sent_; }

  // Puts a chunk in the queue without waiting; on Full, `consumed_before`
  // is the writer's taken count at the attempt, for wait_for_room.
  SendResult try_send(const ChunkRef& chunk, std::uint64_t& consumed_before);
  // Waits up to `poll` for the writer to take a chunk after a Full attempt.
  void wait_for_room(std::uint64_t consumed_before, std::chrono::nanoseconds poll);
  // Tells the writer that no more chunks come.
  void close_sender();
  // The writer's outcome if it has one within `wait` ("write failed: writer
  // thread ended" for a writer that ended without one).
  std::optional<LaneOutcome> poll_outcome(std::chrono::nanoseconds wait);

  // True (and the stall clock restarted) when the writer made progress
  // since the last look.
  bool moved();
  bool stalled_for(std::chrono::nanoseconds limit) const { return Clock::now() - last_moved_ >= limit; }
  void restart_stall_clock() { last_moved_ = Clock::now(); }
  std::uint64_t activity() const { return shared_->activity.load(); }
  // The open copy of a writer started with defer_flush that succeeded.
  std::shared_ptr<velk::platform::WritableFile> written_file() const;

  // Abandons the writer: no more chunks, queued ones dropped, writer told to stop.
  void stop_writer();
  // Gives the lane up for not moving: it keeps `stall_text` as its outcome.
  void give_up(std::string stall_text);

 private:
  std::shared_ptr<LaneShared> shared_;
  bool sender_open_ = true;
  std::optional<LaneOutcome> result_;
  Clock::time_point last_moved_ = Clock::now();
  std::uint64_t last_seen_activity_ = 0;
  std::uint64_t chunks_sent_ = 0;
  bool hung_ = false;
};

// The writer's body (runs on a thread that may be abandoned; owns all it uses).
void write_lane(std::shared_ptr<LaneShared> shared, std::filesystem::path path,
                std::shared_ptr<velk::platform::FileIo> io);

}  // namespace offload_core::offload
