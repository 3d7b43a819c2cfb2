/*
 * Runs whole offloads of one scratch source file to several destinations and checks the report,
 * the bytes on disk and the progress calls. Most tests build a CopySetup, give one destination a
 * fault and then run the copy; phase 0 counts source bytes, phase 1 bytes read back, and phase 3
 * marks a pause. A failing destination shows up in its own entry of a successful report, while a
 * source error, an empty destination list or a stop fails the run as a whole.
 */
#include "engine/offload/offload_file.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <thread>

#include "copy_test_support.h"
#include "engine/offload/stall.h"
#include "support/scratch.h"

namespace offload_core::offload {
namespace {

using namespace std::chrono_literals;
using testing::ProgressLog;
using velk::test::FaultyFileIo;
using velk::test::FileFault;
using velk::test::ScratchDir;
namespace fs = std::filesystem;

// Source sizes and read counts below are worked out in this unit, so they hold only while the copy
// reads its source in chunks of 8 MiB.
constexpr std::size_t kChunk = 8 << 20;

// Members are initialised in the order they are declared, so the scratch folder must stay ahead of
// the source path built from it.
struct CopySetup {
  ScratchDir dir;
  fs::path source = dir / "card" / "A001.MOV";
  std::string data;
  std::shared_ptr<FaultyFileIo> io = std::make_shared<FaultyFileIo>();
  std::atomic<bool> stop{false};
  PauseGate gate;
  ProgressLog log;

  explicit CopySetup(std::size_t size) : data(testing::pattern(size)) { velk::test::write_file(source, data); }
  // A stalled run can return while threads are still blocked in the fault double. This body runs
  // before the members are destroyed, so they are let go while the scratch folder still exists.
  ~CopySetup() { io->release(); }

  // Makes the folders d0, d1 and so on but not the files in them, so each returned name is free
  // until a test takes it.
  std::vector<fs::path> dests(int n) {
    std::vector<fs::path> out;
    for (int i = 0; i < n; ++i) {
      fs::create_directories(dir / ("d" + std::to_string(i)));
      out.push_back(dir / ("d" + std::to_string(i)) / "A001.MOV.velk-partial");
    }
    return out;
  }
  // Healthy drives get a limit they never reach, even on a busy machine;
  // tests of a stall pass a short one.
  velk::Result<OffloadReport> run(const std::vector<fs::path>& dests, std::chrono::nanoseconds limit = 30s,
                                  const PhaseProgress& extra = {}) {
    // Each report is logged before the extra callback sees it, so a callback that pauses or stops
    // the run cannot keep its own trigger out of the log.
    return offload_file_controlled(
        source, dests,
        [&](std::uint8_t p, std::uint64_t n) {
          log.calls.emplace_back(p, n);
          if (extra) extra(p, n);
        },
        stop, gate, testing::fast_options(io, limit));
  }
};

// Gets the hash from the command-line tool, independently of the code under test. The 128 bits are
// the first 32 hex digits of its output; a failed command gives an empty string, which makes the
// comparison fail.
std::string xxh128sum_of(const fs::path& p) {
  std::string out;
  if (velk::test::run_shell("xxh128sum '" + p.string() + "' 2>/dev/null", &out) != 0) return {};
  return out.substr(0, 32);
}

TEST(OffloadFile, CopiesToEveryFreeDestinationAndRefusesATakenName) {
  // Two full chunks and three bytes, so the copy has to handle a short last chunk.
  CopySetup s(2 * kChunk + 3);
  auto dests = s.dests(3);
  velk::test::write_file(dests[1], "already here");
  auto report = s.run(dests);
  ASSERT_TRUE(report.ok()) << report.error().text();
  EXPECT_EQ(velk::hash_text(report->source_hash), xxh128sum_of(s.source));
  EXPECT_EQ(report->bytes, s.data.size());
  EXPECT_EQ(report->source, s.source);
  ASSERT_EQ(report->destinations.size(), 3u);
  EXPECT_TRUE(report->destinations[0].verified);
  EXPECT_FALSE(report->destinations[0].error);
  EXPECT_FALSE(report->destinations[1].verified);
  EXPECT_EQ(report->destinations[1].error.value_or(""), "open failed: File exists");
  EXPECT_TRUE(report->destinations[2].verified);
  EXPECT_EQ(report->verified_class, 2);
  EXPECT_TRUE(velk::test::read_file(dests[0]) == s.data);
  EXPECT_TRUE(velk::test::read_file(dests[2]) == s.data);
  EXPECT_EQ(velk::test::read_file(dests[1]), "already here");
  for (std::size_t i = 0; i < dests.size(); ++i) EXPECT_EQ(report->destinations[i].path, dests[i]);
  EXPECT_EQ(s.log.bytes_in(0), s.data.size());
  // Read-back bytes add up over the destinations, and the refused one is not read: 16777219 source
  // bytes give 33554438 here.
  EXPECT_EQ(s.log.bytes_in(1), 2 * s.data.size());
}

TEST(OffloadFile, AnEmptySourceGivesEmptyVerifiedCopies) {
  CopySetup s(0);
  auto dests = s.dests(2);
  auto report = s.run(dests);
  ASSERT_TRUE(report.ok()) << report.error().text();
  EXPECT_EQ(report->source_hash, velk::xxh3_128(nullptr, 0));
  EXPECT_EQ(report->bytes, 0u);
  for (std::size_t i = 0; i < dests.size(); ++i) {
    EXPECT_TRUE(report->destinations[i].verified);
    // The size query throws when the file is missing, so this also proves that an empty source
    // still creates its copies.
    EXPECT_EQ(fs::file_size(dests[i]), 0u);
  }
}

TEST(OffloadFile, RefusesNoDestinationsAndPassesOnASourceError) {
  CopySetup s(10);
  auto none = s.run({});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().kind, velk::ErrorKind::InvalidInput);
  EXPECT_EQ(none.error().text(), "no destinations given");

  fs::remove(s.source);
  auto missing = s.run(s.dests(2));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, velk::ErrorKind::Io);
  EXPECT_EQ(missing.error().text(), "No such file or directory");
  // A failure that is not a stop names no hung lane.
  EXPECT_TRUE(hung_on_stop(missing.error()).empty());
}

// One misbehaving destination in the middle of three: it alone fails, with
// its own text, and the other two verify.
TEST(OffloadFile, AFaultyDestinationFailsAloneWithItsOwnText) {
  struct Case {
    const char* name;
    std::size_t size;
    FileFault fault;
    std::string expected;
  };
  auto fault = [](auto set) {
    FileFault f;
    set(f);
    return f;
  };
  // The corrupt byte lies inside the 3 MiB file and its write succeeds, so only the read-back can
  // find it. The blocked writer needs 5 * kChunk + 1 bytes, which is six chunks: one in hand, four
  // queued and a sixth that finds no room.
  const std::vector<Case> cases = {
      {"corrupt byte", 3 << 20, fault([](FileFault& f) { f.corrupt_at = 1234567; }), "verify mismatch"},
      {"disk full", 3 << 20, fault([](FileFault& f) { f.fail_write_after = 1 << 20; f.fail_errno = ENOSPC; }),
       "write failed: No space left on device"},
      {"I/O error", 3 << 20, fault([](FileFault& f) { f.fail_write_after = 0; f.fail_errno = EIO; }),
       "write failed: Input/output error"},
      // The queue of 4 and the chunk in hand must fill before a writer can stall.
      {"blocked writing", 5 * kChunk + 1, fault([](FileFault& f) { f.block_write_after = 0; }),
       "stopped responding: nothing moved for 2 seconds while writing"},
      {"blocked flushing", 3 << 20, fault([](FileFault& f) { f.block_flush = true; }),
       "stopped responding: nothing moved for 2 seconds while finishing the copy"},
      {"blocked reading back", 3 << 20, fault([](FileFault& f) { f.block_read_after = 1 << 20; }),
       "stopped responding: nothing moved for 2 seconds while reading the copy back"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CopySetup s(c.size);
    auto dests = s.dests(3);
    s.io->set_fault(dests[1], c.fault);
    // Only the stall cases get the short limit, and their expected texts quote it as 2 seconds;
    // the other faults must show up without any lane running into a limit.
    const bool stalls = c.expected.rfind("stopped responding", 0) == 0;
    auto report = s.run(dests, stalls ? 2s : 30s);
    ASSERT_TRUE(report.ok()) << report.error().text();
    EXPECT_EQ(report->destinations[1].error.value_or("(verified)"), c.expected);
    EXPECT_FALSE(report->destinations[1].verified);
    EXPECT_TRUE(report->destinations[0].verified) << report->destinations[0].error.value_or("");
    EXPECT_TRUE(report->destinations[2].verified) << report->destinations[2].error.value_or("");
    EXPECT_EQ(report->verified_class, 2);
    EXPECT_TRUE(velk::test::read_file(dests[2]) == s.data);
  }
}

TEST(OffloadFile, VerifiedClassCountsUpToTwo) {
  for (int good : {0, 1, 2, 3}) {
    CopySetup s(100);
    auto dests = s.dests(3);
    // Corrupts the copies from index good upwards: with good at 1, copies 1 and 2 fail and the
    // class is 1; with good at 3 none fails and the class stays capped at 2.
    for (int i = good; i < 3; ++i) {
      FileFault f;
      f.corrupt_at = 50;
      s.io->set_fault(dests[static_cast<std::size_t>(i)], f);
    }
    auto report = s.run(dests);
    ASSERT_TRUE(report.ok());
    EXPECT_EQ(report->verified_class, std::min(good, 2)) << good;
  }
}

TEST(OffloadFile, APauseThreeTimesTheLimitMakesNoLaneHung) {
  CopySetup s(4 * kChunk);
  auto dests = s.dests(2);
  std::thread resumer;
  auto report = s.run(dests, 1s, [&](std::uint8_t phase, std::uint64_t n) {
    // The byte check skips the zero-byte resume report, which also comes in phase 0. The joinable
    // check makes this happen once; assigning to a thread that is still joinable would end the
    // program.
    if (phase == 0 && n > 0 && !resumer.joinable()) {
      s.gate.pause();
      resumer = std::thread([gate = s.gate]() mutable {
        std::this_thread::sleep_for(3s);
        gate.resume();
      });
    }
  });
  resumer.join();
  ASSERT_TRUE(report.ok()) << report.error().text();
  EXPECT_TRUE(report->destinations[0].verified) << report->destinations[0].error.value_or("");
  EXPECT_TRUE(report->destinations[1].verified) << report->destinations[1].error.value_or("");
  EXPECT_EQ(s.log.count(3, 0), 1);
  EXPECT_EQ(s.log.count(0, 0), 1);
}

TEST(OffloadFile, AStopEndsTheCopyPromptlyAndNamesTheHungLane) {
  CopySetup s(7 * kChunk);
  auto dests = s.dests(2);
  FileFault hang;
  hang.block_write_after = 0;
  s.io->set_fault(dests[0], hang);
  int reads = 0;
  std::chrono::steady_clock::time_point stopped_at;
  // By the seventh read, handing out the sixth chunk has given up lane 0.
  auto report = s.run(dests, 2s, [&](std::uint8_t phase, std::uint64_t n) {
    // Lane 0 takes one chunk and queues four, so handing out the sixth waits the full 2s before
    // giving the lane up. Stopping at the seventh read therefore comes after that wait, not during
    // it.
    if (phase == 0 && n > 0 && ++reads == 7) {
      stopped_at = std::chrono::steady_clock::now();
      s.stop = true;
    }
  });
  auto ended = std::chrono::steady_clock::now();
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().kind, velk::ErrorKind::Interrupted);
  EXPECT_EQ(report.error().text(), "offload stopped");
  // The lane was given up before the stop, yet it must still be named.
  EXPECT_EQ(hung_on_stop(report.error()), std::vector<std::size_t>{0});
  EXPECT_LT(ended - stopped_at, 500ms);
}

TEST(OffloadFile, AStopDuringAReadBackNamesThatDestination) {
  CopySetup s(3 << 20);
  auto dests = s.dests(3);
  FileFault hang;
  hang.block_read_after = 1 << 20;
  s.io->set_fault(dests[2], hang);
  std::thread stopper([&] {
    while (s.io->blocked_now() == 0) std::this_thread::sleep_for(1ms);
    s.stop = true;
  });
  // The 10s limit leaves the stop, set once the read-back is blocked, as what ends the run.
  auto report = s.run(dests, 10s);
  stopper.join();
  ASSERT_FALSE(report.ok());
  EXPECT_TRUE(report.error().is_stop());
  EXPECT_EQ(hung_on_stop(report.error()), std::vector<std::size_t>{2});
}

TEST(OffloadFile, AFullDriveFailsThatDestinationOnly) {
  CopySetup s(2 << 20);
  auto dests = s.dests(2);
  fs::path small = dests[1].parent_path();
  // The 1 MiB tmpfs covers the destination folder, so the 2 MiB copy meets a real full disk.
  // Mounting needs privileges, and without them the test is skipped.
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a 1 MiB tmpfs here (" << velk::errno_text(errno)
                 << "), so a real full disk cannot be made";
  // The unmount follows the run directly, because a failing ASSERT returns from the test and would
  // leave the tmpfs mounted.
  auto report = s.run(dests);
  ::umount2(small.c_str(), MNT_DETACH);
  ASSERT_TRUE(report.ok()) << report.error().text();
  EXPECT_TRUE(report->destinations[0].verified);
  EXPECT_EQ(report->destinations[1].error.value_or(""), "write failed: No space left on device");
  EXPECT_EQ(report->verified_class, 1);
}

TEST(OffloadFile, ALimitUnderASecondIsWordedAsOneSecond) {
  CopySetup s(5 * kChunk + 1);
  auto dests = s.dests(1);
  FileFault blocked;
  blocked.block_write_after = 0;
  s.io->set_fault(dests[0], blocked);
  // 300ms is zero whole seconds, but the message must say 1. The six-chunk source is again what
  // makes the blocked writer hold up the copy.
  auto report = s.run(dests, 300ms);
  ASSERT_TRUE(report.ok()) << report.error().text();
  EXPECT_EQ(report->destinations[0].error.value_or("(verified)"),
            "stopped responding: nothing moved for 1 seconds while writing");
}

}  // namespace
}  // namespace offload_core::offload
