// Large files overlap like small ones: while the copies of one file are
// flushed and read back, the next file is already read from the card and
// written. No copy may count before its own read-back, and the page still
// sees the files end in listing order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <thread>

#include "engine/card/card_identity.h"
#include "engine/card/offload_card.h"
#include "engine/journal/journal.h"
#include "run_helpers.h"
#include "support/faulty_file_io.h"
#include "support/fuse_drive.h"

namespace {

namespace fs = std::filesystem;
using namespace offload_core::card;
using velk::test::FaultyFileIo;
using velk::test::ProgressLog;
using velk::test::RunRequest;
using velk::test::ScratchDir;
using velk::test::write_file;

// Larger than the files copied in groups of many, and large enough that
// the page is shown its bytes while it is read from the card.
constexpr std::size_t kClipBytes = 32 * 1024 * 1024;

fs::path card_folder(const fs::path& dest) { return dest / velk::test::preset_card_folder(); }

// A card of the given files (true: a clip, false: a small sidecar), named
// in listing order, to two destinations.
RunRequest card_run(const ScratchDir& dir, const std::vector<bool>& clips, std::vector<std::string>& names) {
  RunRequest req;
  req.card = dir / "card";
  for (std::size_t i = 0; i < clips.size(); ++i) {
    names.push_back("CLIP/F" + std::to_string(10 + i) + (clips[i] ? ".MP4" : ".XML"));
    write_file(req.card / names.back(), std::string(clips[i] ? kClipBytes : 3000 + i, static_cast<char>('a' + i)));
  }
  req.destinations = {dir / "d1", dir / "d2"};
  for (const auto& d : req.destinations) fs::create_directories(d);
  return req;
}

std::size_t journal_entries(const fs::path& dest, const std::vector<std::string>& names) {
  auto journal = offload_core::journal::Journal::load(proof_folder(card_folder(dest)) / ".offload-journal.tsv");
  if (!journal.ok()) return 0;
  std::size_t n = 0;
  for (const auto& name : names) n += journal->get(name).has_value();
  return n;
}

// Each file's events run copying then verifying, a clip's bytes show only
// once every file before it ended (its first event, naming it, may come
// before), and neither the files nor the bytes done ever go back.
void expect_listing_order(ProgressLog& log, const std::vector<std::string>& names, const CardReport& r) {
  std::lock_guard lock(log.mutex);
  ASSERT_FALSE(log.reports.empty());
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < names.size(); ++i) index[names[i]] = i;
  std::map<std::string, std::uint8_t> last_phase;
  for (std::size_t n = 0; n < log.reports.size(); ++n) {
    const CardProgress& p = log.reports[n];
    if (n > 0) {
      EXPECT_GE(p.done_bytes, log.reports[n - 1].done_bytes) << n;
      EXPECT_GE(p.done_files, log.reports[n - 1].done_files) << n;
    }
    if (p.current_file.empty() || p.phase == 3) continue;
    auto [it, first] = last_phase.emplace(p.current_file, p.phase);
    if (first) {
      EXPECT_EQ(p.phase, 0) << p.current_file;
      continue;
    }
    EXPECT_GE(p.phase, it->second) << p.current_file;
    it->second = p.phase;
    if (p.current_file.ends_with(".MP4")) {
      EXPECT_GE(p.done_files, index.at(p.current_file)) << p.current_file << " " << n;
    }
  }
  EXPECT_EQ(last_phase.size(), names.size());
  EXPECT_EQ(log.reports.back().done_files, names.size());
  EXPECT_EQ(log.reports.back().done_bytes, r.bytes);
}

// The read-back of one file's copy on d2 waits until the card reader has
// begun reading a later file. Were the reader held until that read-back
// ended, d2 would be given up for not answering. The page still sees the
// files end in order.
TEST(LargeFiles, TheCardIsReadWhileTheFileBeforeIsReadBack) {
  struct Case {
    const char* what;
    std::vector<bool> clips;
    std::size_t slow;      // its read-back on d2 waits
    std::size_t releaser;  // the card reader's first read of it lets it go on
  };
  for (const Case& c : {Case{"a clip while the clip before is read back", {true, true}, 0, 1},
                        Case{"two clips while a sidecar before them is read back", {true, false, true, true}, 1, 3},
                        Case{"a clip while the sidecar before is read back", {false, true}, 0, 1},
                        Case{"a sidecar while the clip before is read back", {true, false}, 0, 1}}) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    std::vector<std::string> names;
    RunRequest req = card_run(dir, c.clips, names);
    auto io = std::make_shared<FaultyFileIo>();
    velk::test::FileFault slow;
    slow.block_read_after = 0;
    io->set_fault(card_folder(req.destinations[1]) / (names[c.slow] + ".velk-partial"), slow);
    velk::test::FileFault releases;
    releases.after_first_source_read = [io = io.get()](const fs::path&) { io->release(); };
    io->set_fault(req.card / names[c.releaser], releases);
    req.options.copy.file_io = io;
    req.options.copy.stall_limit = std::chrono::seconds(2);
    ProgressLog log;
    req.progress = log.callback();
    auto r = req.run();
    io->release();
    ASSERT_TRUE(r.ok()) << r.error().message;
    expect_listing_order(log, names, *r);
    EXPECT_EQ(r->hung, (std::vector<bool>{false, false}));
    EXPECT_EQ(r->statuses, (std::vector<std::uint8_t>{1, 1}));
    for (const auto& d : req.destinations) {
      EXPECT_EQ(journal_entries(d, names), names.size()) << d;
      for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(fs::file_size(card_folder(d) / names[i]), fs::file_size(req.card / names[i])) << d << names[i];
    }
  }
}

// The run is killed while the first clip's read-back on d2 never ends and
// the second clip has been read from the card and written: neither clip is
// renamed or recorded anywhere, and the next run verifies both.
TEST(LargeFiles, ARunKilledWhileOneClipIsReadBackAndTheNextWrittenRecordsNeither) {
  ScratchDir dir;
  std::vector<std::string> names;
  RunRequest req = card_run(dir, {true, true}, names);
  const bool killed = velk::test::run_killed_when(req, [&names](RunRequest& child, int fd) {
    auto io = std::make_shared<FaultyFileIo>();
    velk::test::FileFault stuck;
    stuck.block_read_after = 0;
    io->set_fault(card_folder(child.destinations[1]) / (names[0] + ".velk-partial"), stuck);
    child.options.copy.file_io = io;
    velk::test::FileFault written;
    written.after_first_source_read = [fd](const fs::path&) {
      std::thread([fd] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        (void)!::write(fd, "x", 1);
      }).detach();
    };
    io->set_fault(child.card / names[1], written);
  });
  ASSERT_TRUE(killed);
  for (const auto& d : req.destinations) {
    EXPECT_EQ(journal_entries(d, names), 0u) << d;
    for (const auto& name : names) EXPECT_FALSE(fs::exists(card_folder(d) / name)) << d << name;
  }
  EXPECT_TRUE(fs::exists(card_folder(req.destinations[1]) / (names[1] + ".velk-partial")));

  auto r = req.run();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->statuses, (std::vector<std::uint8_t>{1, 1}));
  EXPECT_EQ(r->skipped, 0u);
  for (const auto& d : req.destinations) EXPECT_EQ(journal_entries(d, names), names.size()) << d;
}

// Clips and sidecars in flight together: each file's events run copying
// then verifying, a clip's bytes show only once every file before it ended,
// and neither the files nor the bytes done ever go back.
TEST(LargeFiles, ProgressKeepsListingOrder) {
  ScratchDir dir;
  std::vector<std::string> names;
  RunRequest req = card_run(dir, {true, false, true, false, false, true}, names);
  ProgressLog log;
  req.progress = log.callback();
  auto r = req.run();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->statuses, (std::vector<std::uint8_t>{1, 1}));
  expect_listing_order(log, names, *r);
}

// A pause while a clip is read from the card and the clip before it is
// still being read back: the page is told at once that the card is paused,
// and the run ends verified once it goes on.
TEST(LargeFiles, APauseIsShownAtOnceWhileTheFileBeforeIsInFlight) {
  using namespace std::chrono_literals;
  ScratchDir dir;
  std::vector<std::string> names;
  RunRequest req = card_run(dir, {true, true}, names);
  auto io = std::make_shared<FaultyFileIo>();
  velk::test::FileFault slow;
  slow.block_read_after = 0;
  io->set_fault(card_folder(req.destinations[1]) / (names[0] + ".velk-partial"), slow);
  velk::test::FileFault pauses;
  pauses.after_first_source_read = [&req](const fs::path&) { req.gate.pause(); };
  io->set_fault(req.card / names[1], pauses);
  req.options.copy.file_io = io;
  std::atomic<bool> paused_shown{false};
  req.progress = [&](const CardProgress& p) {
    if (p.phase == 3) paused_shown = true;
  };
  auto result = std::async(std::launch::async, [&] { return req.run(); });
  for (int i = 0; i < 1000 && !paused_shown; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(paused_shown);
  io->release();
  req.gate.resume();
  auto r = result.get();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->statuses, (std::vector<std::uint8_t>{1, 1}));
  for (const auto& d : req.destinations) EXPECT_EQ(journal_entries(d, names), names.size()) << d;
}

// A drive that stops answering while it makes one clip durable or reads it
// back, with the next clip already on its way to it: it is given up from
// that clip on, within its stall limit, and the other drive gets every clip.
TEST(LargeFiles, ADriveThatHangsBehindTheCardReaderLosesOnlyItsOwnCopies) {
  using namespace std::chrono_literals;
  for (const char* op : {"fsync", "read"}) {
    SCOPED_TRACE(op);
    ScratchDir dir;
    std::vector<std::string> names;
    RunRequest req = card_run(dir, {true, true, true}, names);
    velk::test::FuseDrive slow(dir / "slow-files", dir / "slow");
    if (!slow.why_not().empty()) GTEST_SKIP() << slow.why_not();
    req.destinations[1] = slow.path();
    req.options.copy.stall_limit = 1s;
    slow.hang(op, "*/F11.MP4.velk-partial");
    std::atomic<bool> stop{false};
    auto result = std::async(std::launch::async, [&] { return req.run(stop); });
    // A bound that catches a hang on a busy machine, not a speed target.
    if (result.wait_for(30s) != std::future_status::ready) {
      stop = true;
      slow.fail();
      FAIL() << "the run did not end";
    }
    auto r = result.get();
    slow.release();
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->statuses, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(r->hung, (std::vector<bool>{false, true}));
    EXPECT_EQ(journal_entries(req.destinations[0], names), names.size());
    const fs::path on_slow = card_folder(slow.backing());
    EXPECT_TRUE(fs::exists(on_slow / names[0]));
    EXPECT_FALSE(fs::exists(on_slow / names[1]));
    EXPECT_FALSE(fs::exists(on_slow / names[2]));
    EXPECT_EQ(journal_entries(slow.backing(), names), 1u);
  }
}

}  // namespace
