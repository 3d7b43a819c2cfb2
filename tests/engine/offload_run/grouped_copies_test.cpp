// Small files are written one after another and made durable as a group
// before they are read back: whatever stops the run while a group is in
// flight, no file of it may be renamed, recorded or reported verified before
// its own copy was flushed and read back.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "engine/card/card_identity.h"
#include "engine/card/offload_card.h"
#include "engine/journal/journal.h"
#include "run_helpers.h"
#include "support/faulty_file_io.h"

namespace {

namespace fs = std::filesystem;
using namespace offload_core::card;
using velk::test::FaultyFileIo;
using velk::test::has_warning;
using velk::test::ProgressLog;
using velk::test::RunRequest;
using velk::test::ScratchDir;
using velk::test::write_file;

constexpr int kFiles = 10;

std::string name_of(int i) { return "DCIM/100MSDCF/P" + std::to_string(100 + i) + ".JPG"; }

fs::path card_folder(const fs::path& dest) { return dest / velk::test::preset_card_folder(); }

// More photos than one group holds: the first group is flushed and read
// back while the second is written.
constexpr int kTwoGroupsOfFiles = 100;

// A card of small photos (all of one group unless told otherwise), to two
// destinations.
RunRequest photo_card_run(const ScratchDir& dir, int files = kFiles) {
  RunRequest req;
  req.card = dir / "card";
  for (int i = 0; i < files; ++i) write_file(req.card / name_of(i), std::string(4096 + i, static_cast<char>('a' + i)));
  req.destinations = {dir / "d1", dir / "d2"};
  for (const auto& d : req.destinations) fs::create_directories(d);
  return req;
}

// The flush of this file's copy on `dest` blocks until released.
std::shared_ptr<FaultyFileIo> flush_blocks_at(const fs::path& dest, int file) {
  auto io = std::make_shared<FaultyFileIo>();
  velk::test::FileFault hang;
  hang.block_flush = true;
  io->set_fault(card_folder(dest) / (name_of(file) + ".velk-partial"), hang);
  return io;
}

std::size_t journal_entries(const fs::path& dest, int files = kFiles) {
  auto journal = offload_core::journal::Journal::load(proof_folder(card_folder(dest)) / ".offload-journal.tsv");
  EXPECT_TRUE(journal.ok());
  std::size_t n = 0;
  for (int i = 0; journal.ok() && i < files; ++i) n += journal->get(name_of(i)).has_value();
  return n;
}

bool any_final_copy(const fs::path& dest, int from = 0, int files = kFiles) {
  for (int i = from; i < files; ++i)
    if (fs::exists(card_folder(dest) / name_of(i))) return true;
  return false;
}

std::size_t partials_in(const fs::path& dest, int files = kFiles) {
  std::size_t n = 0;
  for (int i = 0; i < files; ++i) n += fs::exists(card_folder(dest) / (name_of(i) + ".velk-partial"));
  return n;
}

bool final_copy_of(const fs::path& dest, int file) { return fs::exists(card_folder(dest) / name_of(file)); }

// The run is killed while the flush of one copy never ends on d2: the files
// from that one on await their flush, and none of them may be recorded or
// renamed anywhere; the files before it were flushed and read back on both
// drives and may be. The next run verifies every file.
TEST(GroupedCopies, ARunKilledWhileFilesAwaitTheirFlushRecordsNoneOfThem) {
  constexpr std::size_t kAll = kFiles;
  for (const int blocked_file : {0, kFiles - 1}) {
    SCOPED_TRACE("flush blocked at file " + std::to_string(blocked_file));
    ScratchDir dir;
    RunRequest req = photo_card_run(dir);

    const bool blocked = velk::test::run_killed_when(req, [blocked_file](RunRequest& child, int fd) {
      auto io = flush_blocks_at(child.destinations[1], blocked_file);
      child.options.copy.file_io = io;
      std::thread([io, fd] {
        while (io->blocked_now() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The files before the blocked one get their read-back meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        (void)!::write(fd, "x", 1);
      }).detach();
    });
    ASSERT_TRUE(blocked);

    std::size_t recorded_on_both = kAll;
    for (const auto& d : req.destinations) {
      recorded_on_both = std::min(recorded_on_both, journal_entries(d));
      EXPECT_LE(journal_entries(d), static_cast<std::size_t>(blocked_file)) << d;
      for (int i = blocked_file; i < kFiles; ++i) {
        EXPECT_FALSE(final_copy_of(d, i)) << d << " " << i;
        EXPECT_TRUE(fs::exists(card_folder(d) / (name_of(i) + ".velk-partial"))) << d << " " << i;
      }
    }

    auto r = req.run();
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->statuses, (std::vector<std::uint8_t>{1, 1}));
    EXPECT_EQ(r->skipped, recorded_on_both);  // recorded files are not copied again
    for (const auto& d : req.destinations) {
      EXPECT_EQ(journal_entries(d), static_cast<std::size_t>(kFiles));
      EXPECT_EQ(partials_in(d), 0u);
    }
  }
}

TEST(GroupedCopies, AStopWhileAGroupAwaitsItsFlushKeepsNoneOfIt) {
  ScratchDir dir;
  RunRequest req = photo_card_run(dir);
  auto io = flush_blocks_at(req.destinations[1], 0);
  req.options.copy.file_io = io;
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    while (io->blocked_now() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
  });
  auto r = req.run(stop);
  stopper.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, velk::ErrorKind::Interrupted);
  EXPECT_EQ(r.error().message, kStoppedInFlight);
  for (const auto& d : req.destinations) {
    EXPECT_EQ(journal_entries(d), 0u) << d;
    EXPECT_FALSE(any_final_copy(d)) << d;
  }
  // The partial copies go: the stuck drive's once it answers.
  io->release();
  for (const auto& d : req.destinations) {
    for (int i = 0; i < 500 && partials_in(d) > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(partials_in(d), 0u) << d;
  }
}

// A stop while the first group waits for a flush that does not end and the
// second group is being written: nothing from the stuck file on is renamed
// or recorded anywhere, every copy not recorded goes, and the next run
// verifies every file.
TEST(GroupedCopies, AStopWhileOneGroupIsSettledAndTheNextWrittenKeepsNothingUnverified) {
  constexpr int kStuck = 20;
  ScratchDir dir;
  RunRequest req = photo_card_run(dir, kTwoGroupsOfFiles);
  auto io = flush_blocks_at(req.destinations[1], kStuck);
  req.options.copy.file_io = io;
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    while (io->blocked_now() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the second group is written meanwhile
    stop = true;
  });
  auto r = req.run(stop);
  stopper.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, kStoppedInFlight);
  for (const auto& d : req.destinations) {
    EXPECT_LE(journal_entries(d, kTwoGroupsOfFiles), static_cast<std::size_t>(kStuck)) << d;
    EXPECT_FALSE(any_final_copy(d, kStuck, kTwoGroupsOfFiles)) << d;
  }
  io->release();
  for (const auto& d : req.destinations) {
    for (int i = 0; i < 500 && partials_in(d, kTwoGroupsOfFiles) > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(partials_in(d, kTwoGroupsOfFiles), 0u) << d;
  }

  req.options.copy.file_io = velk::platform::real_file_io();
  auto again = req.run();
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(again->statuses, (std::vector<std::uint8_t>{1, 1}));
  for (const auto& d : req.destinations)
    EXPECT_EQ(journal_entries(d, kTwoGroupsOfFiles), static_cast<std::size_t>(kTwoGroupsOfFiles)) << d;
}

// A drive whose flush or read-back hangs in the middle of a group is given
// up at that file: the copies it finished before count, no later file is
// flushed or read back on it (each would wait out the stall limit again),
// and the other drive gets every file. One that hangs while a file is
// written is given up before its group is flushed: none of that group's
// copies there count.
TEST(GroupedCopies, ADriveThatHangsLosesOnlyItsOwnCopiesFromThatFileOn) {
  struct Case {
    const char* what;
    int stuck;
    velk::test::FileFault fault;
    int counted;  // files verified on the drive that hangs
  };
  velk::test::FileFault flush_hangs;
  flush_hangs.block_flush = true;
  velk::test::FileFault read_back_hangs;
  read_back_hangs.block_read_after = 0;
  // The writers of the files after it are already at work when it hangs.
  velk::test::FileFault write_hangs;
  write_hangs.block_write_after = 0;
  for (const Case& c : {Case{"flush", 5, flush_hangs, 5}, Case{"read-back", 2, read_back_hangs, 2},
                        Case{"write", 7, write_hangs, 0}}) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    RunRequest req = photo_card_run(dir);
    auto io = std::make_shared<FaultyFileIo>();
    io->set_fault(card_folder(req.destinations[1]) / (name_of(c.stuck) + ".velk-partial"), c.fault);
    req.options.copy.file_io = io;
    req.options.copy.stall_limit = std::chrono::seconds(2);
    auto r = req.run();
    io->release();
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->hung, (std::vector<bool>{false, true}));
    EXPECT_EQ(r->statuses, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_TRUE(has_warning(*r, "d2 stopped responding at " + name_of(c.stuck) + ": nothing moved for 60 seconds"))
        << r->warnings.size();
    ASSERT_EQ(r->files.size(), static_cast<std::size_t>(kFiles));
    for (int i = 0; i < kFiles; ++i) EXPECT_EQ(r->files[i].verified, (std::vector<bool>{true, i < c.counted})) << i;
    EXPECT_EQ(journal_entries(req.destinations[0]), static_cast<std::size_t>(kFiles));
    EXPECT_EQ(journal_entries(req.destinations[1]), static_cast<std::size_t>(c.counted));
  }
}

// A copy slow to read back holds up nothing but its own file's report: the
// files after it are read back meanwhile, and the next group is flushed
// meanwhile. Here the slow read-back goes on only once that happened; were
// it waited for first, d2 would stop responding.
TEST(GroupedCopies, ASlowReadBackHoldsUpNothingElse) {
  struct Case {
    const char* what;
    int files;
    int slow;          // the file whose read-back on d2 waits
    int release_from;  // the files from which on one lets it go on
    bool on_flush;     // when one of those is flushed, else read back
  };
  for (const Case& c : {Case{"later files of its group are read back", kFiles, 0, 3, false},
                        // Groups hold 64 files when the descriptor budget is 1,024 or more.
                        Case{"the next group is flushed", kTwoGroupsOfFiles, 63, 64, true}}) {
    SCOPED_TRACE(c.what);
    struct rlimit limit {};
    if (c.files > 64 && (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < 1024)) continue;
    ScratchDir dir;
    RunRequest req = photo_card_run(dir, c.files);
    ProgressLog log;
    req.progress = log.callback();
    auto io = std::make_shared<FaultyFileIo>();
    const fs::path d2 = card_folder(req.destinations[1]);
    velk::test::FileFault slow;
    slow.block_read_after = 0;
    io->set_fault(d2 / (name_of(c.slow) + ".velk-partial"), slow);
    velk::test::FileFault releases;
    if (c.on_flush)
      releases.before_flush = [io = io.get()] { io->release(); };
    else
      releases.after_open_uncached = [io = io.get()](const fs::path&) { io->release(); };
    for (int i = c.release_from; i < c.files; ++i) io->set_fault(d2 / (name_of(i) + ".velk-partial"), releases);
    req.options.copy.file_io = io;
    req.options.copy.stall_limit = std::chrono::seconds(2);
    auto r = req.run();
    io->release();
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->hung, (std::vector<bool>{false, false}));
    EXPECT_EQ(r->statuses, (std::vector<std::uint8_t>{1, 1}));
    for (const auto& d : req.destinations)
      EXPECT_EQ(journal_entries(d, c.files), static_cast<std::size_t>(c.files)) << d;
    for (std::size_t n = 1; n < log.reports.size(); ++n)
      EXPECT_GE(log.reports[n].done_files, log.reports[n - 1].done_files) << n;
  }
}

// With several files in flight, and one group read back while the next is
// written, the page still sees each file's events in
// order, and neither the files nor the bytes done ever go back.
TEST(GroupedCopies, ProgressNeverGoesBack) {
  ScratchDir dir;
  RunRequest req = photo_card_run(dir, kTwoGroupsOfFiles);
  write_file(req.card / "PRIVATE/CLIP.MP4", std::string(12 * 1024 * 1024, 'v'));  // streamed on its own
  ProgressLog log;
  req.progress = log.callback();
  auto r = req.run();
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_FALSE(log.reports.empty());
  std::map<std::string, std::uint8_t> last_phase;
  for (std::size_t n = 1; n < log.reports.size(); ++n) {
    EXPECT_GE(log.reports[n].done_bytes, log.reports[n - 1].done_bytes) << n;
    EXPECT_GE(log.reports[n].done_files, log.reports[n - 1].done_files) << n;
  }
  for (const auto& p : log.reports) {
    if (p.current_file.empty() || p.phase == 3) continue;
    auto [it, first] = last_phase.emplace(p.current_file, p.phase);
    if (first) {
      EXPECT_EQ(p.phase, 0) << p.current_file;  // every file starts copying
    } else {
      EXPECT_GE(p.phase, it->second) << p.current_file;  // copying, then verifying
      it->second = p.phase;
    }
  }
  EXPECT_EQ(last_phase.size(), static_cast<std::size_t>(kTwoGroupsOfFiles + 1));
  EXPECT_EQ(log.reports.back().done_bytes, r->bytes);
  EXPECT_EQ(log.reports.back().done_files, static_cast<std::uint64_t>(kTwoGroupsOfFiles + 1));
}

}  // namespace
