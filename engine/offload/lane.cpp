/*
 * Moves chunks from the copying thread to a writer thread that puts them in one destination file.
 * The two sides meet in LaneShared: its mutex guards the queue, the counts and the outcome, while
 * activity and stop are atomics, so they can be used while the writer sits in a slow write. A lane
 * is started, fed with try_send (and wait_for_room after Full), closed, then polled for its
 * outcome; stop_writer or give_up cuts that short.
 */
#include "engine/offload/lane.h"

#include <system_error>
#include <thread>

namespace offload_core::offload {
namespace {

LaneOutcome write_copy(LaneShared& s, const std::filesystem::path& path, velk::platform::FileIo& io,
                       std::unique_ptr<velk::platform::WritableFile>& kept) {
  // A writer that only gets going after its lane was given up makes no file.
  if (s.stop.load()) return LaneOutcome::failed("write failed: stopped");
  auto created = io.create_exclusive_uncached(path);
  if (!created) return LaneOutcome::failed("open failed: " + created.error().text());
  auto& file = **created;
  // Counting the open keeps activity one ahead of the chunks written: with 3 sent and all written
  // it is 4, and pause_watch takes activity > chunks_sent as caught up.
  s.activity.fetch_add(1);
  for (;;) {
    ChunkRef chunk;
    {
      std::unique_lock<std::mutex> lock(s.mutex);
      s.chunk_ready.wait(lock, [&] { return !s.queue.empty() || s.sender_closed; });
      // Empty here means the sender has closed, so chunks queued before the close are still
      // written.
      if (s.queue.empty()) break;
      chunk = std::move(s.queue.front());
      s.queue.pop_front();
      ++s.consumed;
    }
    s.chunk_taken.notify_all();
    if (s.stop.load()) return LaneOutcome::failed("write failed: stopped");
    velk::Status written = file.write_all(chunk->data(), chunk->size());
    if (!written) return LaneOutcome::failed("write failed: " + written.error().text());
    chunk.reset();
    s.activity.fetch_add(1);
  }
  // stop_writer empties the queue, which also ends the loop; without this check a cut-off copy
  // would count as a success.
  if (s.stop.load()) return LaneOutcome::failed("write failed: stopped");
  if (s.defer_flush) {
    kept = std::move(*created);
    return LaneOutcome::success();
  }
  velk::Status flushed = file.flush_to_medium();
  if (!flushed) return LaneOutcome::failed("write failed: " + flushed.error().text());
  s.activity.fetch_add(1);
  return LaneOutcome::success();
}

}  // namespace

void write_lane(std::shared_ptr<LaneShared> shared, std::filesystem::path path,
                std::shared_ptr<velk::platform::FileIo> io) {
  std::optional<LaneOutcome> outcome;
  std::unique_ptr<velk::platform::WritableFile> kept;
  try {
    outcome = write_copy(*shared, path, *io, kept);
  } catch (...) {
    // Ends without an outcome; the copier reports "writer thread ended".
  }
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    // Set under the same lock as writer_ended, so whoever sees the outcome also finds the open
    // file.
    if (outcome && !outcome->failure) shared->written = std::move(kept);
    shared->outcome = std::move(outcome);
    shared->writer_ended = true;
    shared->queue.clear();
  }
  shared->ended_cv.notify_all();
  shared->chunk_taken.notify_all();
}

Lane Lane::start(const std::filesystem::path& path, std::shared_ptr<velk::platform::FileIo> io,
                 ReusableThread* thread, bool defer_flush, const std::vector<ChunkRef>* whole) {
  Lane lane;
  lane.shared_ = std::make_shared<LaneShared>();
  lane.shared_->defer_flush = defer_flush;
  // Filled before the thread exists, so no lock is needed, and kLaneQueueCapacity does not apply
  // to it.
  if (whole) {
    lane.shared_->queue.assign(whole->begin(), whole->end());
    lane.shared_->sender_closed = true;
    lane.sender_open_ = false;
    lane.chunks_sent_ = whole->size();
  }
  try {
    if (thread)
      thread->run([shared = lane.shared_, path, io = std::move(io)] { write_lane(shared, path, io); });
    else
      std::thread(write_lane, lane.shared_, path, std::move(io)).detach();
  } catch (const std::system_error&) {
    // No writer will ever set writer_ended, so the result is stored here and callers that check
    // result() first do not wait for one.
    lane.sender_open_ = false;
    lane.result_ = LaneOutcome::failed("write failed: the writer thread could not be started");
  }
  return lane;
}

SendResult Lane::try_send(const ChunkRef& chunk, std::uint64_t& consumed_before) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (shared_->writer_ended) return SendResult::WriterGone;
  // Read under the same lock as the Full check: if it was 7 and the writer takes a chunk before
  // wait_for_room begins, the count is 8 and the wait returns at once.
  consumed_before = shared_->consumed;
  if (shared_->queue.size() >= kLaneQueueCapacity) return SendResult::Full;
  shared_->queue.push_back(chunk);
  shared_->chunk_ready.notify_one();
  ++chunks_sent_;
  last_moved_ = Clock::now();
  return SendResult::Accepted;
}

void Lane::wait_for_room(std::uint64_t consumed_before, std::chrono::nanoseconds poll) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  shared_->chunk_taken.wait_for(lock, poll,
                                [&] { return shared_->consumed != consumed_before || shared_->writer_ended; });
}

void Lane::close_sender() {
  sender_open_ = false;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->sender_closed = true;
  }
  shared_->chunk_ready.notify_all();
}

// Copies the outcome out, so it can be asked again; a zero wait just looks.
std::optional<LaneOutcome> Lane::poll_outcome(std::chrono::nanoseconds wait) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  if (!shared_->ended_cv.wait_for(lock, wait, [&] { return shared_->writer_ended; })) return std::nullopt;
  if (shared_->outcome) return shared_->outcome;
  return LaneOutcome::failed("write failed: writer thread ended");
}

std::shared_ptr<velk::platform::WritableFile> Lane::written_file() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->written;
}

bool Lane::moved() {
  const std::uint64_t now_activity = shared_->activity.load();
  if (now_activity == last_seen_activity_) return false;
  last_seen_activity_ = now_activity;
  last_moved_ = Clock::now();
  return true;
}

void Lane::stop_writer() {
  sender_open_ = false;
  // Set before the queue is cleared, so a writer that wakes to an empty queue already sees the
  // stop.
  shared_->stop.store(true);
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->sender_closed = true;
    // Queued chunks would only be thrown away by a stopped writer; let their
    // buffers go now rather than when a stalled drive answers.
    shared_->queue.clear();
  }
  shared_->chunk_ready.notify_all();
}

void Lane::give_up(std::string stall_text) {
  stop_writer();
  hung_ = true;
  // Kept on the copier's side, apart from whatever outcome the writer may still leave in the
  // shared state.
  result_ = LaneOutcome::failed(std::move(stall_text));
}

}  // namespace offload_core::offload
