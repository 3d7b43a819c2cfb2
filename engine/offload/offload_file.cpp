#include "engine/offload/offload_file.h"

#include <algorithm>
#include <thread>

#include "common/text.h"
#include "engine/copy/chunk_pool.h"
#include "engine/offload/hash_watched.h"
#include "engine/offload/lane.h"
#include "engine/offload/stall.h"

namespace offload_core::offload {
namespace {

using Clock = std::chrono::steady_clock;

// Everything one call needs besides its lanes.
struct CopyContext {
  const PhaseProgress& progress;
  const std::atomic<bool>& stop;
  const PauseGate& gate;
  const CopyOptions& options;
  std::uint64_t limit_secs;

  void report(std::uint8_t phase, std::uint64_t bytes) const {
    if (progress) progress(phase, bytes);
  }
  bool stopped() const { return stop.load(); }
  bool paused() const { return gate.is_paused(); }
  // Sleeps while paused and not stopped.
  void wait_out_pause() const {
    while (paused() && !stopped()) std::this_thread::sleep_for(options.poll_interval);
  }
  std::string stall(std::string_view doing) const { return stall_text(limit_secs, doing); }
};

// Ends the file: every writer is told to stop, those not hung get up to one
// second to say how they ended, and a stop names the lanes still out.
velk::Error give_up_all(std::vector<Lane>& lanes, velk::Error error, const CopyContext& ctx) {
  for (Lane& lane : lanes) lane.stop_writer();
  const auto deadline = Clock::now() + std::chrono::seconds(1);
  for (;;) {
    bool missing = false;
    for (Lane& lane : lanes) {
      if (lane.hung() || lane.result()) continue;
      if (auto outcome = lane.poll_outcome(std::chrono::nanoseconds(0)))
        lane.set_result(std::move(*outcome));
      else
        missing = true;
    }
    if (!missing || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(ctx.options.poll_interval);
  }
  if (!error.is_stop()) return error;
  std::vector<std::size_t> hung;
  for (std::size_t i = 0; i < lanes.size(); ++i)
    if (lanes[i].hung() || !lanes[i].result()) hung.push_back(i);
  velk::Error stopped = stopped_error(std::move(hung));
  stopped.message = error.message;
  return stopped;
}

// Before a read while paused: lets each writer finish what it was given,
// still watching for stalls, then waits the pause out. Paused time never
// counts towards a stall.
void pause_watch(std::vector<Lane>& lanes, const CopyContext& ctx) {
  while (ctx.paused() && !ctx.stopped()) {
    bool walked_all = true;
    for (Lane& lane : lanes) {
      if (!lane.sending() || lane.result() || lane.activity() > lane.chunks_sent()) continue;
      if (auto outcome = lane.poll_outcome(std::chrono::nanoseconds(0))) {
        lane.set_result(std::move(*outcome));
        continue;
      }
      if (!lane.moved() && lane.stalled_for(ctx.options.stall_limit)) {
        lane.give_up(ctx.stall("writing"));
        continue;
      }
      std::this_thread::sleep_for(ctx.options.poll_interval);
      walked_all = false;
      break;
    }
    if (walked_all) break;
  }
  if (ctx.paused() && !ctx.stopped()) {
    ctx.report(3, 0);
    ctx.wait_out_pause();
    if (!ctx.stopped()) ctx.report(0, 0);
  }
  for (Lane& lane : lanes) lane.restart_stall_clock();
}

// Hands one chunk to every lane still sending, waiting on a full queue while
// its writer moves. Returns an error only when the file must end (a stop).
std::optional<velk::Error> hand_out(std::vector<Lane>& lanes, const ChunkRef& chunk, const CopyContext& ctx) {
  for (Lane& lane : lanes) {
    while (lane.sending()) {
      std::uint64_t consumed_before = 0;
      SendResult sent = lane.try_send(chunk, consumed_before);
      if (sent == SendResult::Accepted) break;
      if (sent == SendResult::WriterGone) {
        lane.close_sender();  // its outcome is collected after the source ends
        break;
      }
      if (ctx.stopped()) return velk::Error::interrupted("offload stopped");
      if (!lane.moved() && lane.stalled_for(ctx.options.stall_limit)) {
        lane.give_up(ctx.stall("writing"));
        break;
      }
      lane.wait_for_room(consumed_before, ctx.options.poll_interval);
    }
  }
  return std::nullopt;
}

// After the source ended: waits for each writer's outcome in order.
std::optional<velk::Error> collect_outcomes(std::vector<Lane>& lanes, const CopyContext& ctx) {
  for (Lane& lane : lanes) {
    while (!lane.result()) {
      if (auto outcome = lane.poll_outcome(ctx.options.poll_interval)) {
        lane.set_result(std::move(*outcome));
        break;
      }
      if (!lane.moved() && lane.stalled_for(ctx.options.stall_limit)) {
        lane.give_up(ctx.stall("finishing the copy"));
        break;
      }
      if (ctx.stopped()) return velk::Error::interrupted("offload stopped");
    }
  }
  return std::nullopt;
}

// Each lane's outcome, entered in `written`.
void enter_outcomes(WrittenCopy& written, std::vector<Lane>& lanes,
                    const std::vector<std::filesystem::path>& destinations, bool defer_flush) {
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    written.report.destinations.push_back(DestResult{destinations[i], lanes[i].result()->failure, false});
    written.hung.push_back(lanes[i].hung());
    written.files.push_back(defer_flush && !lanes[i].result()->failure ? lanes[i].written_file() : nullptr);
  }
}

}  // namespace

struct PendingWriters {
  std::vector<Lane> lanes;
  std::vector<std::filesystem::path> destinations;
  // What the run gave the copy; they outlive it.
  const std::atomic<bool>& stop;
  const PauseGate& gate;
  const CopyOptions& options;
  PhaseProgress no_progress{};  // nothing is reported while outcomes are taken

  CopyContext context() const {
    return CopyContext{no_progress, stop, gate, options, whole_stall_secs(options.stall_limit)};
  }
};

namespace {

// The write half of a copy: every lane written (and flushed unless
// `defer_flush`), every outcome known or given up; or, with `wait` false and
// a file read whole, every lane started and its outcome left pending.
velk::Result<WrittenCopy> write_lanes(const CopySource& source,
                                      const std::vector<std::filesystem::path>& destinations,
                                      const CopyContext& ctx, const std::vector<LaneThreads*>& threads,
                                      bool defer_flush, std::size_t writer = 0, bool wait = true) {
  if (destinations.empty()) return velk::Error::invalid_input("no destinations given");
  if (!threads.empty() && threads.size() != destinations.size())
    return velk::Error::invalid_input("one thread set per destination expected");
  const CopyOptions& options = ctx.options;

  // A file read whole already goes to each writer in one hand-over, unless
  // a pause or a stop must take hold before its bytes are written.
  const SmallFileRead* taken = source.taken;
  const bool read_whole = taken && taken->at_end;
  std::optional<std::vector<ChunkRef>> whole;
  if (read_whole && !ctx.paused() && !ctx.stopped())
    whole.emplace(taken->chunks.begin(), taken->chunks.end());

  std::vector<Lane> lanes;
  lanes.reserve(destinations.size());
  for (std::size_t i = 0; i < destinations.size(); ++i) {
    LaneThreads* kept = threads.empty() ? nullptr : threads[i];
    lanes.push_back(Lane::start(destinations[i], options.file_io,
                                kept ? &kept->writers[writer % kWritesAtOnce] : nullptr, defer_flush,
                                whole ? &*whole : nullptr));
  }

  // Every call on the card is watched: a card that stops answering ends the
  // copy with its sentence, a stop ends it at once.
  std::optional<CardReads> own_reads;
  CardReads* reads = source.reads;
  if (!reads) reads = &own_reads.emplace(options.file_io, CallWatch{&ctx.stop, options.stall_limit, options.poll_interval});
  const std::string name = source.name.empty() ? velk::path_text(source.path) : source.name;
  std::shared_ptr<velk::platform::ReadableFile> source_file = source.file;
  if (!source_file) {
    auto opened = reads->open(source.path, name);
    if (!opened) return give_up_all(lanes, opened.error(), ctx);
    source_file = std::move(*opened);
  }

  velk::Xxh3Hasher hasher;
  std::uint64_t bytes = 0;
  // Each chunk goes out as if it had just been read: a pause or a stop
  // takes hold before it as before a read.
  auto send = [&](std::shared_ptr<copy::Chunk> chunk) -> std::optional<velk::Error> {
    const std::size_t n = chunk->size();
    ctx.report(0, n);
    hasher.update(chunk->data(), n);
    bytes += n;
    if (whole) return std::nullopt;  // the writers have it already
    if (auto ended = hand_out(lanes, ChunkRef(std::move(chunk)), ctx)) return give_up_all(lanes, *ended, ctx);
    return std::nullopt;
  };
  auto before_read = [&]() -> std::optional<velk::Error> {
    if (ctx.paused()) pause_watch(lanes, ctx);
    if (ctx.stopped()) return give_up_all(lanes, velk::Error::interrupted("offload stopped"), ctx);
    return std::nullopt;
  };
  if (taken) {
    for (const auto& chunk : taken->chunks) {
      if (auto ended = before_read()) return *ended;
      if (auto ended = send(chunk)) return *ended;
    }
    if (taken->read_error) {
      if (auto ended = before_read()) return *ended;
      return give_up_all(lanes, *taken->read_error, ctx);
    }
  }
  auto pool = copy::ChunkPool::shared();
  while (!read_whole) {
    if (auto ended = before_read()) return *ended;
    std::shared_ptr<copy::Chunk> chunk = pool->take();
    auto n = reads->read(source_file, chunk, name);
    if (!n) return give_up_all(lanes, n.error(), ctx);
    if (*n == 0) break;
    chunk->set_size(*n);
    if (auto ended = send(std::move(chunk))) return *ended;
  }
  if (read_whole) {
    // The end of the file is seen only once nothing was paused or stopped.
    if (auto ended = before_read()) return *ended;
  }
  WrittenCopy written;
  written.report.source_hash = hasher.digest();
  // A stamp that cannot be asked leaves the copy counted as changed; a card
  // that stopped answering, or a stop, ends the copy.
  auto stamp = read_whole ? *taken->stamp : reads->stamp_now(source_file, name);
  if (stamp)
    written.report.source_stamp = *stamp;
  else if (stamp.error().kind != velk::ErrorKind::Io)
    return give_up_all(lanes, stamp.error(), ctx);
  source_file.reset();
  for (Lane& lane : lanes)
    if (lane.sending()) lane.close_sender();
  written.report.source = source.path;
  written.report.bytes = bytes;

  if (whole && !wait) {
    written.pending = std::shared_ptr<PendingWriters>(
        new PendingWriters{std::move(lanes), destinations, ctx.stop, ctx.gate, ctx.options});
    return written;
  }
  if (auto ended = collect_outcomes(lanes, ctx)) return give_up_all(lanes, *ended, ctx);
  enter_outcomes(written, lanes, destinations, defer_flush);
  return written;
}

}  // namespace

velk::Status finish_writing(WrittenCopy& written, const std::vector<bool>& given_up) {
  if (!written.pending) return {};
  PendingWriters& p = *written.pending;
  const CopyContext ctx = p.context();
  for (std::size_t i = 0; i < p.lanes.size(); ++i) {
    Lane& lane = p.lanes[i];
    if (lane.result() || i >= given_up.size() || !given_up[i]) continue;
    // Its drive stopped responding under an earlier file: not waited for again.
    if (auto outcome = lane.poll_outcome(std::chrono::nanoseconds(0)))
      lane.set_result(std::move(*outcome));
    else
      lane.give_up(ctx.stall("finishing the copy"));
  }
  if (auto ended = collect_outcomes(p.lanes, ctx)) return give_up_all(p.lanes, *ended, ctx);
  enter_outcomes(written, p.lanes, p.destinations, true);
  written.pending.reset();
  return {};
}

std::vector<std::size_t> abandon_writing(WrittenCopy& written) {
  if (!written.pending) return {};
  PendingWriters& p = *written.pending;
  const velk::Error stopped = give_up_all(p.lanes, velk::Error::interrupted("offload stopped"), p.context());
  written.pending.reset();
  return hung_on_stop(stopped);
}

velk::Result<WrittenCopy> write_copies(const CopySource& source,
                                       const std::vector<std::filesystem::path>& destinations,
                                       const PhaseProgress& progress, const std::atomic<bool>& stop,
                                       const PauseGate& gate, const CopyOptions& options,
                                       const std::vector<LaneThreads*>& threads, std::size_t writer,
                                       bool wait_for_writers) {
  const CopyContext ctx{progress, stop, gate, options, whole_stall_secs(options.stall_limit)};
  return write_lanes(source, destinations, ctx, threads, true, writer, wait_for_writers);
}

velk::Result<OffloadReport> read_back_copies(WrittenCopy written, const PhaseProgress& progress,
                                             const std::atomic<bool>& stop, const PauseGate& gate,
                                             const CopyOptions& options, const std::vector<LaneThreads*>& threads) {
  const CopyContext ctx{progress, stop, gate, options, whole_stall_secs(options.stall_limit)};
  written.files.clear();  // made durable already: let the copies go
  OffloadReport& report = written.report;

  if (ctx.paused() && !ctx.stopped()) {
    ctx.report(3, 0);
    ctx.wait_out_pause();
    if (!ctx.stopped()) ctx.report(1, 0);
  }
  std::vector<std::size_t> stopped_in = hung_lanes(written);
  if (ctx.stopped()) return stopped_error(std::move(stopped_in));

  // Every copy that was written whole is read back, all destinations side
  // by side: each drive reads its own copy while the others read theirs.
  std::vector<std::size_t> lanes;
  std::vector<std::filesystem::path> paths;
  std::vector<ReusableThread*> read_threads;
  for (std::size_t i = 0; i < report.destinations.size(); ++i) {
    if (report.destinations[i].error) continue;  // failed while written or made durable
    lanes.push_back(i);
    paths.push_back(report.destinations[i].path);
    read_threads.push_back(i < threads.size() && threads[i] ? &threads[i]->read_backs[0] : nullptr);
  }
  std::vector<WatchedOutcome> read_backs = hash_watched_together(
      paths, read_threads, stop, gate, options.stall_limit, 1,
      [&](std::size_t, std::uint8_t phase, std::uint64_t bytes) { ctx.report(phase, bytes); }, options);
  bool was_stopped = false;
  for (std::size_t n = 0; n < lanes.size(); ++n) {
    if (enter_read_back(report.destinations[lanes[n]], read_backs[n], report.source_hash,
                        ctx.stall("reading the copy back")))
      stopped_in.push_back(lanes[n]);
    if (read_backs[n].kind == WatchedOutcome::Kind::Stopped) was_stopped = true;
  }
  if (was_stopped || ctx.stopped()) return stopped_error(std::move(stopped_in));
  report.rate();
  return std::move(report);
}

velk::Result<OffloadReport> offload_file_controlled(const CopySource& source,
                                                    const std::vector<std::filesystem::path>& destinations,
                                                    const PhaseProgress& progress, const std::atomic<bool>& stop,
                                                    const PauseGate& gate, const CopyOptions& options,
                                                    const std::vector<LaneThreads*>& threads) {
  const CopyContext ctx{progress, stop, gate, options, whole_stall_secs(options.stall_limit)};
  auto written = write_lanes(source, destinations, ctx, threads, false);
  if (!written) return written.error();
  return read_back_copies(std::move(*written), progress, stop, gate, options, threads);
}

std::vector<std::size_t> hung_lanes(const WrittenCopy& written) {
  std::vector<std::size_t> hung;
  for (std::size_t k = 0; k < written.report.destinations.size(); ++k) {
    const auto& error = written.report.destinations[k].error;
    if ((k < written.hung.size() && written.hung[k]) || (error && is_stall_text(*error))) hung.push_back(k);
  }
  return hung;
}

velk::Error stopped_error(std::vector<std::size_t> hung) {
  std::sort(hung.begin(), hung.end());
  hung.erase(std::unique(hung.begin(), hung.end()), hung.end());
  velk::Error e = velk::Error::interrupted("offload stopped");
  e.stopped_hung = std::move(hung);
  return e;
}

bool enter_read_back(DestResult& dest, const WatchedOutcome& read_back, velk::Hash128 source_hash,
                     const std::string& stall) {
  switch (read_back.kind) {
    case WatchedOutcome::Kind::Finished:
      if (!read_back.result->ok())
        dest.error = "verify read failed: " + read_back.result->error().text();
      else if (read_back.result->value() != source_hash)
        dest.error = "verify mismatch";
      else
        dest.verified = true;
      return false;
    case WatchedOutcome::Kind::Stalled:
      dest.error = stall;
      return true;
    case WatchedOutcome::Kind::Stopped:
      return true;
  }
  return false;
}

std::vector<std::size_t> hung_on_stop(const velk::Error& error) {
  if (error.is_stop() && error.stopped_hung) return *error.stopped_hung;
  return {};
}

}  // namespace offload_core::offload
