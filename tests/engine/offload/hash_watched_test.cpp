/*
 * Checks the watched hash that reads a copy back, and the pause gate it obeys. A call hashes a
 * scratch file, reports the bytes read under the phase number it was handed, and ends as Finished,
 * Stalled or Stopped. Where a call must be steered while it runs, a second thread resumes the gate
 * or sets the stop flag, and it is joined before the test reads what it wrote or leaves the scope
 * it refers to.
 */
#include "engine/offload/hash_watched.h"
#include "engine/verify/uncached_hash.h"

#include <gtest/gtest.h>

#include <thread>

#include "copy_test_support.h"
#include "support/scratch.h"

namespace offload_core::offload {
namespace {

using namespace std::chrono_literals;
using testing::ProgressLog;
using velk::test::FaultyFileIo;
using velk::test::FileFault;
using velk::test::ScratchDir;

TEST(HashWatched, ReportsEveryByteAndTheHash) {
  ScratchDir dir;
  // An odd length is no multiple of an even read size, so the last read comes up short and its
  // tail must still be hashed and counted.
  std::string data = testing::pattern((20 << 20) + 5);
  velk::test::write_file(dir / "copy", data);
  std::atomic<bool> stop{false};
  ProgressLog log;
  auto out = hash_watched_default(dir / "copy", stop, PauseGate(), 2,
                                  [&](std::uint8_t p, std::uint64_t n) { log.calls.emplace_back(p, n); });
  ASSERT_EQ(out.kind, WatchedOutcome::Kind::Finished);
  ASSERT_TRUE(out.result->ok()) << out.result->error().text();
  EXPECT_EQ(out.result->value(), velk::xxh3_128(data.data(), data.size()));
  EXPECT_EQ(log.bytes_in(2), data.size());
  for (auto& c : log.calls) EXPECT_EQ(c.first, 2);
}

TEST(HashWatched, APauseLongerThanTheLimitHoldsTheReadBackAndIsNoStall) {
  ScratchDir dir;
  // Three reads: one before the pause, the rest after it.
  std::string data = testing::pattern(2 * offload_core::verify::kReadBackSize + (4 << 20));
  velk::test::write_file(dir / "copy", data);
  auto io = std::make_shared<FaultyFileIo>();
  std::atomic<bool> stop{false};
  PauseGate gate;
  gate.pause();
  // Limit and pause leave room for a busy machine: the reads after the
  // resume must each finish within the limit.
  std::thread resume([gate]() mutable {
    // The thread resumes through its own copy of the gate, so the test relies on copies sharing
    // one state. The pause lasts three times the 1s limit given to the call below.
    std::this_thread::sleep_for(3s);
    gate.resume();
  });
  ProgressLog log;
  auto out = hash_watched(dir / "copy", stop, gate, 1s, 1,
                          [&](std::uint8_t p, std::uint64_t n) { log.calls.emplace_back(p, n); },
                          testing::fast_options(io));
  resume.join();
  ASSERT_EQ(out.kind, WatchedOutcome::Kind::Finished);
  ASSERT_TRUE(out.result->ok());
  EXPECT_EQ(out.result->value(), velk::xxh3_128(data.data(), data.size()));
  // A pause is reported as phase 3 with zero bytes and the resume as the working phase, here 1,
  // with zero bytes, so neither changes the byte sums.
  EXPECT_EQ(log.count(3, 0), 1);
  EXPECT_EQ(log.bytes_in(1), data.size());
  // Nothing is read while paused: the first report (one read) comes
  // before the pause report, the rest after the resume report.
  std::size_t paused_at = 0, resumed_at = 0;
  for (std::size_t i = 0; i < log.calls.size(); ++i) {
    if (log.calls[i] == std::make_pair(std::uint8_t{3}, std::uint64_t{0})) paused_at = i;
    if (log.calls[i] == std::make_pair(std::uint8_t{1}, std::uint64_t{0})) resumed_at = i;
  }
  // Both indexes start at 0, so a missing resume report fails here; a missing pause report already
  // fails the count above.
  EXPECT_GT(resumed_at, paused_at);
  std::uint64_t before_resume = 0;
  for (std::size_t i = 0; i < resumed_at; ++i) before_resume += log.calls[i].second;
  EXPECT_LE(before_resume, std::uint64_t{offload_core::verify::kReadBackSize});
}

TEST(HashWatched, ADriveThatStopsAnsweringStallsAndAStopEndsAtOnce) {
  ScratchDir dir;
  velk::test::write_file(dir / "copy", testing::pattern(3 << 20));
  auto io = std::make_shared<FaultyFileIo>();
  FileFault hang;
  hang.block_read_after = 1 << 20;
  io->set_fault(dir / "copy", hang);
  std::atomic<bool> stop{false};

  auto stalled = hash_watched(dir / "copy", stop, PauseGate(), 200ms, 1, {}, testing::fast_options(io));
  EXPECT_EQ(stalled.kind, WatchedOutcome::Kind::Stalled);

  // The first call returned with its read still blocked, and that read stays in the count. Only a
  // count of two shows that the second call hangs as well; waiting for one would set the stop too
  // early.
  std::chrono::steady_clock::time_point stopped_at;
  std::thread stopper([&] {
    while (io->blocked_now() < 2) std::this_thread::sleep_for(1ms);
    stopped_at = std::chrono::steady_clock::now();
    stop = true;
  });
  // With a limit of 10s, an end within 300ms of the stop cannot be a stall.
  auto stopped = hash_watched(dir / "copy", stop, PauseGate(), 10s, 1, {}, testing::fast_options(io));
  auto ended = std::chrono::steady_clock::now();
  stopper.join();
  EXPECT_EQ(stopped.kind, WatchedOutcome::Kind::Stopped);
  EXPECT_LT(ended - stopped_at, 300ms);
  io->release();
}

TEST(PauseGate, HoldReportsOnlyARealPauseAndAStopWins) {
  // The last column lists the phases expected from hold: 3 when it starts to wait, then the phase
  // passed to it, 1, once resumed. No pause, or a stop set beforehand, reports nothing; a stop
  // during the pause leaves the 3 without its 1.
  struct Case {
    bool paused, stopped_before, stop_during;
    std::vector<int> phases;
  } cases[] = {
      {false, false, false, {}},
      {true, true, false, {}},
      {true, false, false, {3, 1}},
      {true, false, true, {3}},
  };
  for (const auto& c : cases) {
    PauseGate gate;
    if (c.paused) gate.pause();
    std::atomic<bool> stop{c.stopped_before};
    std::thread ender([&, gate]() mutable {
      std::this_thread::sleep_for(50ms);
      if (c.stop_during)
        stop = true;
      else
        gate.resume();
    });
    std::vector<int> phases;
    gate.hold(stop, [&](std::uint8_t p) { phases.push_back(p); }, 1);
    // The thread writes to this round's stop flag by reference, so it must end before the flag
    // goes out of scope, even when hold returned at once.
    ender.join();
    EXPECT_EQ(phases, c.phases);
  }
}

}  // namespace
}  // namespace offload_core::offload
