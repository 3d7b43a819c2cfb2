// Commands and runs about a path that stops answering inside the kernel (a
// test drive that holds every call, or a chosen one): each answers within
// its deadline (plus a margin for a busy machine) with a sentence saying
// what did not answer, never on the window's thread, and polling the path a
// hundred times leaves no thread behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "app/commands/card_inspection_commands.h"
#include "app/commands/drive_commands.h"
#include "app/commands/drive_tray.h"
#include "app/commands/installer_commands.h"
#include "app/commands/run_offload.h"
#include "app/commands/run_registries.h"
#include "app/commands/settings_commands.h"
#include "app/history/history.h"
#include "app/settings/settings_store.h"
#include "engine/volume/drive_list.h"
#include "platform/drives/space_deadline.h"
#include "support/fuse_drive.h"
#include "support/thread_count.h"
#include "support/scratch.h"
#include "app/temp_home.h"

namespace torvel_offload {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velk::test::FuseDrive;
using velk::test::settled_thread_count;

constexpr auto kMargin = 20s;  // room for a busy machine; catches a hang, sets no speed

struct Reply {
  std::optional<velk::Result<Json>> result;  // none: no answer within the bound
  Clock::duration took{};
  Clock::duration dispatch_took{};  // how long the caller's own thread was held
};

// One call through `table`'s dispatcher, as the window makes it, waited for
// within `bound`.
Reply call_within(const CommandTable& table, const std::string& command, Json args, Clock::duration bound) {
  auto promise = std::make_shared<std::promise<velk::Result<Json>>>();
  auto answer = promise->get_future();
  Invocation inv;
  inv.command = command;
  inv.args = std::move(args);
  inv.resolve = [promise](velk::Result<Json> r) { promise->set_value(std::move(r)); };
  const auto start = Clock::now();
  // The dispatch itself runs on a thread of its own here, so that a command
  // that holds its caller is seen holding it instead of holding the test.
  auto dispatched = std::async(std::launch::async, [&table, inv = std::move(inv)]() mutable {
    dispatch_command(std::move(inv), table);
    return Clock::now();
  });
  Reply r;
  if (dispatched.wait_until(start + bound) != std::future_status::ready) {
    r.dispatch_took = bound;
    std::thread([d = std::move(dispatched)]() mutable { d.wait(); }).detach();
    return r;
  }
  r.dispatch_took = dispatched.get() - start;
  if (answer.wait_until(start + bound) != std::future_status::ready) return r;
  r.took = Clock::now() - start;
  r.result = answer.get();
  return r;
}

class SilentPath : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a test drive";
    drive_.emplace(FuseDrive::silent(home_.home() / "silent-files", home_.home() / "silent"));
    if (!drive_->why_not().empty()) GTEST_SKIP() << drive_->why_not();
    // The Downloads folder is on the silent drive too.
    velk::test::write_file(home_.home() / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/silent\"\n");
    add_drive_commands(table_, fast_);
    add_card_inspection_commands(table_, fast_);
    add_settings_commands(table_, fast_);
    add_installer_commands(table_, fast_);
  }
  void TearDown() override { drive_.reset(); }

  std::string path() const { return drive_->path().string(); }

  velk::test::TempHome home_;
  std::optional<FuseDrive> drive_;
  PathLimits fast_{100ms};
  CommandTable table_;
};

struct Asked {
  const char* command;
  std::function<Json(const std::string& path)> args;
};

const Asked kAboutAPath[] = {
    {"source_sizes", [](const std::string& p) { return Json{{"paths", {p}}}; }},
    {"eject_drive", [](const std::string& p) { return Json{{"path", p + "/DCIM"}}; }},
    {"find_resumable", [](const std::string& p) { return Json{{"source", p}, {"destinations", Json::array()}}; }},
    {"blackbox_scan", [](const std::string& p) { return Json{{"path", p}}; }},
    {"detect_camera", [](const std::string& p) { return Json{{"path", p}}; }},
    {"hide_drive", [](const std::string& p) { return Json{{"path", p}, {"label", "Silent"}}; }},
    {"suggest_card", [](const std::string& p) { return Json{{"path", p}}; }},
    {"clips_eligibility", [](const std::string& p) { return Json{{"path", p}}; }},
    {"probe_card_log", [](const std::string& p) { return Json{{"source", p}}; }},
    {"card_fingerprint", [](const std::string& p) { return Json{{"path", p}}; }},
    {"find_leftover_installers", [](const std::string&) { return Json::object(); }},
    {"remove_installers", [](const std::string& p) { return Json{{"paths", {p + "/velk_1_aarch64.dmg"}}}; }},
};

TEST_F(SilentPath, EveryCommandSaysItDidNotAnswerWithinItsDeadline) {
  for (const auto& asked : kAboutAPath) {
    SCOPED_TRACE(asked.command);
    const Reply r = call_within(table_, asked.command, asked.args(path()), fast_.answer + kMargin);
    ASSERT_TRUE(r.result) << "no answer";
    // The window's thread is never the one that waits for the drive.
    EXPECT_LT(r.dispatch_took, 1s);
    ASSERT_FALSE(r.result->ok());
    EXPECT_NE(r.result->error().message.find("' did not answer within 1 second"), std::string::npos)
        << r.result->error().message;
  }
  // Nothing was hidden for a drive that could not say which it is.
  EXPECT_TRUE(offload_app::settings::load().hidden_drives.empty());
}

TEST_F(SilentPath, PollingItAHundredTimesLeavesNoThreadBehind) {
  CommandTable polled;
  const PathLimits quick{10ms};
  add_drive_commands(polled, quick);
  add_card_inspection_commands(polled, quick);
  add_settings_commands(polled, quick);
  add_installer_commands(polled, quick);
  for (const auto& asked : kAboutAPath) {
    SCOPED_TRACE(asked.command);
    const Json args = asked.args(path());
    ASSERT_TRUE(call_within(polled, asked.command, args, kMargin).result);
    const int baseline = settled_thread_count(0);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(call_within(polled, asked.command, args, kMargin).result) << i;
    EXPECT_LE(settled_thread_count(baseline), baseline);
  }
}

// The drive tray with a share and a drive that stopped answering, mounted
// where the desktop mounts drives.
TEST(SilentDrivesInTheTray, AreListedInTimeWithoutPilingUpThreads) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a test drive";
  velk::test::TempHome home;
  const std::string unique = "velk-test-" + std::to_string(::getpid());
  auto share = FuseDrive::silent(home.home() / "share-files", "/mnt/" + unique + "-share", "fuse.sshfs");
  if (!share.why_not().empty()) GTEST_SKIP() << share.why_not();
  FuseDrive local(home.home() / "local-files", "/mnt/" + unique + "-local", "fuse", "/dev/" + unique);
  if (!local.why_not().empty()) GTEST_SKIP() << local.why_not();
  local.hang("any", "*");

  DriveTrayEnv env = DriveTrayEnv::live();
  env.list_drives = [] {
    auto drives = offload_core::volume::DriveListEnv::live();
    drives.space = [](const std::string& at) { return velk::platform::space_within(at, 20ms); };
    offload_core::volume::HardwareCache cache;
    return offload_core::volume::list_drives(drives, cache);
  };
  env.facts_limit = 50ms;
  const auto listed = [&] {
    const auto start = Clock::now();
    auto reply = drives_reply(env);
    EXPECT_LT(Clock::now() - start, kMargin);
    return reply;
  };
  auto first = listed();
  ASSERT_TRUE(first.ok()) << first.error().message;
  std::vector<std::string> paths;
  for (const auto& d : *first) paths.push_back(d["path"]);
  // The drive is listed as the drive layer sees it; the share, whose size
  // could not be read, is not (a drive of no size that cannot be ejected).
  EXPECT_NE(std::find(paths.begin(), paths.end(), local.path().string()), paths.end());

  const int baseline = settled_thread_count(0);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(listed().ok()) << i;
  EXPECT_LE(settled_thread_count(baseline), baseline);
}

class RunWithSilentPlaces : public ::testing::Test {
 protected:
  void SetUp() override {
    velk::test::write_file(home_.home() / "card/DCIM/100TEST/IMG_0001.JPG", std::string(300000, 'a'));
    fs::create_directories(home_.home() / "d1");
    registry_.set((home_.home() / "registry.tsv").string());
  }
  OffloadReq request(const std::string& token, const fs::path& card) {
    OffloadReq q;
    q.token = token;
    q.source = card.string();
    q.client = "Acme";
    q.project = "Spot";
    q.date = "2026-12-17";
    q.camera = "Cam";
    q.card = "A001";
    q.destinations = {(home_.home() / "d1").string()};
    return q;
  }
  velk::test::TempHome home_;
  velk::test::EnvVar registry_{"TORVEL_OFFLOAD_REGISTRY"};
};

// A pipe planted where a destination keeps its camera names: the run still
// replies, and its history entry is written.
TEST_F(RunWithSilentPlaces, RepliesAndKeepsItsHistoryPastAPlantedRegistryPipe) {
  const fs::path shared = home_.home() / "d1/.torvel-offload";
  fs::create_directories(shared);
  ASSERT_EQ(::mkfifo((shared / "camera-registry.tsv").c_str(), 0666), 0);
  offload_core::card::OffloadRunOptions options;
  options.copy.stall_limit = 1s;
  auto reply = std::async(std::launch::async, [&] {
    return run_offload_blocking(request("card-pipe", home_.home() / "card"), no_window(), options);
  });
  const bool answered = reply.wait_for(1s + kMargin) == std::future_status::ready;
  // A writer that comes and goes lets a reader stuck on the pipe go on.
  const int writer = ::open((shared / "camera-registry.tsv").c_str(), O_WRONLY | O_NONBLOCK);
  if (writer >= 0) ::close(writer);
  ASSERT_TRUE(answered);
  auto r = reply.get();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ((*r)["safety"], "single");
  const auto history = offload_app::history::read(0);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].card, "A001");
}

// A card whose reader stops answering mid-file: a stop by the page ends the
// run within seconds.
TEST_F(RunWithSilentPlaces, StopsWithinSecondsOnACardThatHangs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a test drive";
  FuseDrive card(home_.home() / "card", home_.home() / "card-reader");
  if (!card.why_not().empty()) GTEST_SKIP() << card.why_not();
  card.hang("read", "DCIM/100TEST/IMG_0001.JPG");
  auto reply = std::async(std::launch::async, [&] {
    return run_offload_blocking(request("card-hang", card.path()), no_window());
  });
  ASSERT_TRUE(card.wait_until_held(1));
  const auto asked = Clock::now();
  cancel_offload();
  const bool answered = reply.wait_for(kMargin) == std::future_status::ready;
  if (!answered) card.fail();
  ASSERT_TRUE(answered);
  EXPECT_LT(Clock::now() - asked, 10s);
  auto r = reply.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message.rfind("[stopped] ", 0), 0u) << r.error().message;
}

}  // namespace
}  // namespace torvel_offload
