// The card offload run when the card or a destination stops answering inside
// the kernel (a test drive that holds a chosen call on a chosen path), and
// when something else is put in the place of a listed card file. The run
// ends within its stall limit (plus a margin for a busy machine), a healthy
// destination still ends verified, a stop ends the run within seconds
// whatever hangs, and nothing but the listed files is ever copied.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/card/offload_card.h"
#include "run_helpers.h"
#include "support/fake_sysfs.h"
#include "support/fuse_drive.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace offload_core::card;
using velk::test::FuseDrive;
using velk::test::has_warning;
using velk::test::read_file;
using velk::test::RunRequest;
using velk::test::ScratchDir;
using velk::test::write_file;
using Clock = std::chrono::steady_clock;

// Generous room over a limit for a machine busy with other work: a bound
// that catches a hang, not a speed target.
constexpr auto kMargin = 30s;
// The stall limit of the runs beside a destination that does not answer.
constexpr auto kDriveStall = 3s;

std::string all_warnings(const CardReport& r) {
  std::string out;
  for (const auto& w : r.warnings) out += w + "\n";
  return out;
}

// A run on a thread of its own, waited for within a bound; when the bound
// passes, the drives are let go so the run can end and the test fails.
struct BoundedRun {
  std::atomic<bool> stop{false};
  std::future<velk::Result<CardReport>> result;
  Clock::time_point started = Clock::now();

  explicit BoundedRun(const RunRequest& req) {
    result = std::async(std::launch::async, [this, &req] { return req.run(stop); });
  }
  // True when the run ended within `bound` of its start.
  bool ends_within(std::chrono::seconds bound, std::vector<FuseDrive*> drives = {}) {
    if (result.wait_until(started + bound) == std::future_status::ready) return true;
    stop = true;
    for (FuseDrive* d : drives) d->fail();
    return false;
  }
  double seconds() const { return std::chrono::duration<double>(Clock::now() - started).count(); }
};

class UnansweringCard : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "card-files/DCIM/100TEST/A.JPG", std::string(200000, 'a'));
    write_file(dir_ / "card-files/DCIM/100TEST/B.JPG", std::string(300000, 'b'));
    card_.emplace(dir_ / "card-files", dir_ / "card");
    if (!card_->why_not().empty()) GTEST_SKIP() << card_->why_not();
    req_.card = card_->path();
    req_.destinations = {dir_ / "d1"};
    fs::create_directories(dir_ / "d1");
    req_.options.copy.stall_limit = 1s;
  }
  ScratchDir dir_;
  std::optional<FuseDrive> card_;
  RunRequest req_;
};

TEST_F(UnansweringCard, EndsTheRunWithASentenceNamingWhatItWasDoing) {
  struct Case {
    const char* op;
    const char* path;
    const char* doing;
  } cases[] = {
      {"readdir", "", "its files were listed"},
      {"getattr", "DCIM/100TEST/B.JPG", "its files were listed"},
      // The system may read a file ahead when it is opened, so a read that
      // hangs can hold its opening too.
      {"open", "DCIM/100TEST/B.JPG", "'DCIM/100TEST/B.JPG' was "},
      {"read", "DCIM/100TEST/B.JPG", "'DCIM/100TEST/B.JPG' was "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.path);
    card_->release();
    fs::remove_all(dir_ / "d1");
    fs::create_directories(dir_ / "d1");
    card_->hang(c.op, c.path);
    BoundedRun run(req_);
    ASSERT_TRUE(run.ends_within(1s + kMargin, {&*card_}));
    auto r = run.result.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message.rfind(std::string("the card stopped answering while ") + c.doing, 0), 0u)
        << r.error().message;
    EXPECT_NE(r.error().message.find(": nothing came from it for 1 seconds"), std::string::npos)
        << r.error().message;
  }
}

TEST_F(UnansweringCard, AStopEndsTheRunWithinSecondsWhileTheCardHangs) {
  req_.options.copy.stall_limit = 600s;
  for (const char* op : {"readdir", "read"}) {
    SCOPED_TRACE(op);
    card_->release();
    card_->hang(op, op == std::string("read") ? "DCIM/100TEST/B.JPG" : "");
    BoundedRun run(req_);
    ASSERT_TRUE(card_->wait_until_held(1));
    const auto asked = Clock::now();
    run.stop = true;
    ASSERT_TRUE(run.ends_within(kMargin, {&*card_}));
    EXPECT_LT(Clock::now() - asked, 10s);
    auto r = run.result.get();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is_stop()) << r.error().message;
  }
}

// Empties each folder for the next case of a table. Something may still be
// finishing in them (a call of the case before that was held in the drive
// and let go, the drive's own start), so a removal that meets a folder
// filled meanwhile is tried again.
void start_afresh(const std::vector<fs::path>& folders) {
  for (const fs::path& folder : folders) {
    for (int tries = 0; tries < 100; ++tries) {
      std::error_code ec;
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        fs::remove_all(it->path(), ec);
      if (!ec && fs::is_empty(folder, ec) && !ec) break;
      std::this_thread::sleep_for(50ms);
    }
    fs::create_directories(folder);
  }
}

class UnansweringDestination : public ::testing::Test {
 protected:
  void SetUp() override {
    velk::test::make_small_card(dir_ / "card");
    drive_.emplace(dir_ / "slow-files", dir_ / "slow");
    if (!drive_->why_not().empty()) GTEST_SKIP() << drive_->why_not();
    fs::create_directories(dir_ / "d1");
    req_.card = dir_ / "card";
    req_.destinations = {dir_ / "d1", drive_->path()};
    // Long enough that the drive that answers is never taken for a hung one
    // on a machine busy with other tests flushing to the same disk.
    req_.options.copy.stall_limit = kDriveStall;
    req_.progress = progress_.callback();
  }
  ScratchDir dir_;
  std::optional<FuseDrive> drive_;
  RunRequest req_;
  velk::test::ProgressLog progress_;
};

TEST_F(UnansweringDestination, AtTheSetUpIsSkippedWhileTheOthersGoOn) {
  struct Case {
    const char* op;
    const char* path;
  } cases[] = {{"getattr", ""}, {"mkdir", "*"}, {"statfs", "*"}, {"readdir", "*"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.path);
    drive_->release();
    start_afresh({dir_ / "d1", drive_->backing()});
    drive_->hang(c.op, c.path);
    BoundedRun run(req_);
    ASSERT_TRUE(run.ends_within(kDriveStall + kMargin, {&*drive_}));
    auto r = run.result.get();
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->statuses, (std::vector<std::uint8_t>{1, 0})) << all_warnings(*r);
    EXPECT_TRUE(has_warning(*r, "destination '" + drive_->path().string() +
                                    "' was skipped (nothing copied to it): it did not answer for 3 seconds"))
        << all_warnings(*r);
    EXPECT_EQ(read_file(dir_ / "d1" / velk::test::preset_card_folder() / "DCIM/100MSDCF/DSC00001.JPG"),
              std::string(5000, 'c'));
    std::lock_guard lock(progress_.mutex);
    EXPECT_FALSE(progress_.reports.empty());
  }
}

TEST_F(UnansweringDestination, DuringTheCopyIsGivenUpWhileTheOthersGoOn) {
  struct Case {
    const char* op;
    const char* path;
  } cases[] = {{"rename", "*/C0002.MP4.velk-partial"},
               {"mkdir", "*/CLIP"},
               {"fsync", "*/C0002.MP4.velk-partial"},
               // Writers of the files after it are already at work when it hangs.
               {"create", "*/C0001.MP4.velk-partial"},
               {"write", "*/C0001.MP4.velk-partial"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.path);
    drive_->release();
    start_afresh({dir_ / "d1", drive_->backing()});
    drive_->hang(c.op, c.path);
    BoundedRun run(req_);
    ASSERT_TRUE(run.ends_within(kDriveStall + kMargin, {&*drive_}));
    auto r = run.result.get();
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->statuses, (std::vector<std::uint8_t>{1, 2})) << all_warnings(*r);
    EXPECT_TRUE(has_warning(*r, "slow stopped responding at ")) << all_warnings(*r);
    EXPECT_EQ(read_file(dir_ / "d1" / velk::test::preset_card_folder() / "PRIVATE/M4ROOT/CLIP/C0002.MP4"),
              std::string(123457, 'b'));
  }
}

TEST_F(UnansweringDestination, WhileItsProofFilesAreWrittenIsNotCounted) {
  drive_->hang("create", "*/manifest.mhl.tmp");
  BoundedRun run(req_);
  ASSERT_TRUE(run.ends_within(kDriveStall + kMargin, {&*drive_}));
  auto r = run.result.get();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->statuses, (std::vector<std::uint8_t>{1, 2})) << all_warnings(*r);
  EXPECT_EQ(r->safety, 1);
  EXPECT_TRUE(has_warning(*r, "the proof files could not be written to '" + drive_->path().string() +
                                  "' (it did not answer for 3 seconds), so the copy there is not counted as verified"))
      << all_warnings(*r);
  const fs::path proof = dir_ / "d1" / velk::test::preset_card_folder() / "_verification";
  EXPECT_TRUE(fs::exists(proof / "manifest.mhl"));
  EXPECT_FALSE(fs::exists(proof / ".complete"));
}

TEST_F(UnansweringDestination, AStopEndsTheRunWithinSecondsWhateverHangs) {
  req_.options.copy.stall_limit = 600s;
  struct Case {
    const char* op;
    const char* path;
  } cases[] = {{"getattr", ""},
               {"rename", "*/C0002.MP4.velk-partial"},
               {"create", "*/manifest.mhl.tmp"},
               {"write", "*/C0001.MP4.velk-partial"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.path);
    drive_->release();
    start_afresh({dir_ / "d1", drive_->backing()});
    drive_->hang(c.op, c.path);
    BoundedRun run(req_);
    ASSERT_TRUE(drive_->wait_until_held(1));
    const auto asked = Clock::now();
    run.stop = true;
    ASSERT_TRUE(run.ends_within(kMargin, {&*drive_}));
    EXPECT_LT(Clock::now() - asked, 10s);
    auto r = run.result.get();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is_stop()) << r.error().message;
    // The drive that answers is left with no unfinished copy.
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "d1"))
      EXPECT_FALSE(e.path().filename().native().ends_with(".velk-partial")) << e.path();
  }
}

// Something else put in the place of a listed card file between the listing
// and its copy: it is never read, its name is given, and the card is not
// verified anywhere - even on two separate drives.
TEST(SwappedCardFile, IsNeverCopied) {
  struct Case {
    const char* what;
    const char* said;
    std::function<bool(const fs::path& file, const fs::path& outside)> swap;
  } cases[] = {
      {"a pipe", "a pipe", [](const fs::path& f, const fs::path&) { return ::unlink(f.c_str()) == 0 && ::mkfifo(f.c_str(), 0666) == 0; }},
      {"a device", "a device",
       [](const fs::path& f, const fs::path&) {
         // The null device: were it read, it would give nothing, not fill
         // the destinations as the zero device would.
         return ::unlink(f.c_str()) == 0 && ::mknod(f.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
       }},
      {"a link to a file elsewhere", "a link to another place",
       [](const fs::path& f, const fs::path& outside) {
         return ::unlink(f.c_str()) == 0 && ::symlink(outside.c_str(), f.c_str()) == 0;
       }},
      {"another file of its name", "another file",
       [](const fs::path& f, const fs::path& outside) {
         std::error_code ec;
         fs::copy_file(outside, fs::path(f.string() + ".new"), ec);
         return !ec && ::rename((f.string() + ".new").c_str(), f.c_str()) == 0;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    write_file(dir / "secret.txt", std::string(300000, 's'));
    RunRequest req;
    req.card = dir / "card";
    write_file(req.card / "DCIM/100TEST/A.JPG", std::string(200000, 'a'));
    write_file(req.card / "DCIM/100TEST/B.JPG", std::string(300000, 'b'));
    write_file(req.card / "DCIM/100TEST/C.JPG", std::string(100000, 'c'));
    req.destinations = {dir / "d1", dir / "d2"};
    for (const auto& d : req.destinations) fs::create_directories(d);
    velk::test::FakeSysfs sys(dir / "sys");
    sys.add_disk("sda", {8, 0});
    sys.add_disk("sdb", {8, 16});
    write_file(dir / "proc/self/mountinfo", "1000 1 254:0 / / rw - ext4 /dev/vda rw\n"
                                            "1001 1000 8:0 / " + (dir / "d1").string() + " rw - ext4 /dev/sda rw\n"
                                            "1002 1000 8:16 / " + (dir / "d2").string() + " rw - ext4 /dev/sdb rw\n");
    offload_core::volume::VolumeEnv env;
    env.proc = dir / "proc";
    env.sys = dir / "sys";
    env.dev = dir / "no-dev";
    req.options.volume_env = &env;

    // B is swapped while A is copied, after the listing saw it.
    bool swapped = false, swap_failed = false;
    const fs::path b = req.card / "DCIM/100TEST/B.JPG";
    req.progress = [&](const CardProgress& p) {
      if (swapped || p.current_file != "DCIM/100TEST/A.JPG") return;
      swapped = true;
      swap_failed = !c.swap(b, dir / "secret.txt");
    };
    BoundedRun run(req);
    ASSERT_TRUE(run.ends_within(kMargin));
    auto r = run.result.get();
    if (swap_failed) {
      std::cerr << "not tried: this file system cannot hold " << c.what << "\n";
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_TRUE(swapped);
    EXPECT_EQ(r->safety, 0) << all_warnings(*r);
    EXPECT_TRUE(has_warning(*r, std::string("'DCIM/100TEST/B.JPG' was not copied: since the card was listed, ") +
                                    c.said + " was put in its place"))
        << all_warnings(*r);
    for (const auto& d : req.destinations) {
      const fs::path folder = d / velk::test::preset_card_folder();
      EXPECT_FALSE(fs::exists(folder / "DCIM/100TEST/B.JPG"));
      EXPECT_EQ(read_file(folder / "DCIM/100TEST/C.JPG"), std::string(100000, 'c'));
      EXPECT_EQ(read_file(folder / "_verification/manifest.mhl").find("B.JPG"), std::string::npos);
      EXPECT_FALSE(fs::exists(folder / "_verification/.complete"));
    }
  }
}

}  // namespace
