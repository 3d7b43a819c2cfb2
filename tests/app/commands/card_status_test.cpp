#include "app/commands/card_status_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "../temp_home.h"
#include "app/commands/run_offload.h"
#include "command_call.h"
#include "support/fuse_drive.h"
#include "support/thread_count.h"
#include "support/scratch.h"

namespace torvel_offload {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::reply_of;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

constexpr std::uint64_t kCardSerial = 0x5eed0001;

// A card in a scratch folder standing for a card with a volume serial, the
// data folder in the scratch folder too, and offloads run as run_offload runs them.
class CardStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    velk::test::write_file(card() / "DCIM/100TEST/IMG_0001.JPG", std::string(3000, 'a'));
    velk::test::write_file(card() / "DCIM/100TEST/IMG_0002.JPG", std::string(2000, 'b'));
    options_ = CardStatusOptions::live();
    options_.volume_serial = [](const fs::path&) { return std::optional<std::uint64_t>(kCardSerial); };
  }
  fs::path card() const { return home_.home() / "card"; }
  fs::path dest(const std::string& name) const {
    fs::create_directories(home_.home() / name);
    return home_.home() / name;
  }
  std::string offload(const std::vector<fs::path>& dests, const std::string& layout = "") {
    OffloadReq req;
    req.token = "card-1";
    req.source = card().string();
    req.client = "Acme";
    req.project = "Spot";
    req.date = "2026-12-17";
    req.camera = "Cam";
    req.card = "A001";
    for (const auto& d : dests) req.destinations.push_back(d.string());
    req.layout = layout;
    offload_core::card::OffloadRunOptions run;
    run.card_serial = [](const fs::path&) { return std::optional<std::uint64_t>(kCardSerial); };
    auto r = run_offload_blocking(req, no_window(), run);
    return r.ok() ? (*r)["safety"].get<std::string>() : r.error().message;
  }
  Json status(const std::vector<fs::path>& dests, bool more = false) {
    std::vector<std::string> list;
    for (const auto& d : dests) list.push_back(d.string());
    return card_status_reply(card().string(), list, more, options_);
  }
  velk::test::TempHome home_;
  CardStatusOptions options_;
};

TEST_F(CardStatus, EarlierCopiesCompleteHalfDoneAndOnHowManyDrives) {
  const fs::path d1 = dest("d1"), d2 = dest("d2"), gone = home_.home() / "gone";
  ASSERT_EQ(offload({d1, d2}), "single");  // two folders of one disk

  // Two folders of one disk: two completed copies, one drive.
  Json s = status({d1, gone, d2});
  EXPECT_EQ(s["state"], "readable");
  EXPECT_EQ(s["copies"], 1);
  EXPECT_EQ(s["folders"], 2);
  EXPECT_EQ(s["checked"], 2);  // the missing destination is neither counted nor listed
  EXPECT_EQ(s["date"], "2026-12-17");
  EXPECT_EQ(s["partial"], false);
  EXPECT_EQ(s["access"], "ok");
  EXPECT_EQ(s["unanswered"], Json::array());
  EXPECT_EQ(s["no_media"], false);
  EXPECT_EQ(s["check_secs"], 10);
  EXPECT_EQ(s["session"],
            Json({{"client", "Acme"}, {"project", "Spot"}, {"date", "2026-12-17"}, {"camera", "Cam"}, {"card", "A001"},
                  {"label", ""}, {"layout", "{client}/{date}_{project}/{camera} {label}/{card}"}, {"contents", "full"},
                  {"complete", true}, {"files_done", 2}, {"dest", d1.string()}}));
  std::vector<std::string> keys;
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"state", "copies", "folders", "checked", "date", "partial", "access",
                                            "unanswered", "session", "no_media", "pending", "asleep", "check_secs"}));

  // The copy on d2 did not complete: the session is whichever comes first.
  fs::remove(d2 / "Acme/2026-12-17_Spot/Cam/A001/_verification/.complete");
  s = status({d1, d2});
  EXPECT_EQ(s["folders"], 1);
  EXPECT_EQ(s["copies"], 1);
  EXPECT_EQ(s["partial"], true);
  EXPECT_EQ(s["session"]["complete"], true);
  s = status({d2, d1});
  EXPECT_EQ(s["session"]["complete"], false);
  EXPECT_EQ(s["session"]["dest"], d2.string());

  // No destinations: nothing looked at, the card's own facts all the same.
  s = status({});
  EXPECT_EQ(s["checked"], 0);
  EXPECT_TRUE(s["session"].is_null());
  EXPECT_EQ(s["state"], "readable");
  EXPECT_EQ(s["access"], "ok");
}

TEST_F(CardStatus, AHalfDoneCopyTooDeepToSearchIsFoundThroughTheHistory) {
  const fs::path d1 = dest("d1");
  ASSERT_EQ(offload({d1}, "{client}/a/b/c/d/e/f/{card}"), "single");
  const fs::path copy = d1 / "Acme/a/b/c/d/e/f/A001";
  ASSERT_TRUE(fs::exists(copy / "_verification"));
  EXPECT_EQ(status({d1})["folders"], 1);
  fs::remove(copy / "_verification/.complete");
  Json s = status({d1});
  EXPECT_EQ(s["folders"], 0);
  EXPECT_EQ(s["partial"], true);
  EXPECT_EQ(s["session"]["complete"], false);
}

TEST_F(CardStatus, TheCardsOwnFacts) {
  // Sidecars only: no footage.
  fs::remove_all(card() / "DCIM");
  velk::test::write_file(card() / "PRIVATE/M4ROOT/MEDIAPRO.XML", "<x/>");
  velk::test::write_file(card() / ".hidden.mp4", "x");
  EXPECT_EQ(status({})["no_media"], true);

  // A wrapped card is not looked at for footage.
  options_.card_state = [](const fs::path&) { return std::uint8_t{1}; };
  Json wrapped = status({});
  EXPECT_EQ(wrapped["state"], "wrapped");
  EXPECT_EQ(wrapped["no_media"], false);

  options_.card_state = CardStatusOptions::live().card_state;

  // Too many entries to decide: not called footage-free.
  for (int i = 0; i < 20'001; ++i) std::ofstream(card() / ("f" + std::to_string(i) + ".txt"));
  EXPECT_EQ(status({})["no_media"], false);
}

TEST(CardReadAccess, OkUnknownAndDenied) {
  velk::test::ScratchDir dir;
  fs::create_directories(dir / "empty");
  EXPECT_EQ(card_read_access(dir / "empty"), "ok");
  EXPECT_EQ(card_read_access(dir / "gone"), "unknown");
  EXPECT_EQ(card_read_access(dir / "empty" / "x"), "unknown");

  // Refused to an ordinary user, its owner too: no permission bits at all
  // (root reads it anyway, so as root a child process asks as nobody).
  fs::create_directories(dir / "locked");
  ::chmod((dir / "locked").c_str(), 0);
  if (::geteuid() != 0) {
    EXPECT_EQ(card_read_access(dir / "locked"), "denied");
    ::chmod((dir / "locked").c_str(), 0700);  // so the scratch folder can be removed
    return;
  }
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
    ::_exit(card_read_access(dir / "locked") == "denied" ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Destinations whose every call hangs, local or on a network share.
using velk::test::FuseDrive;

class HungDestination : public CardStatus {
 protected:
  void SetUp() override {
    CardStatus::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a FUSE folder";
    local_ = std::make_unique<FuseDrive>(FuseDrive::silent(home_.home() / "hung-local-files",
                                                            home_.home() / "hung-local", "fuse"));
    network_ = std::make_unique<FuseDrive>(FuseDrive::silent(home_.home() / "hung-share-files",
                                                              home_.home() / "hung-share", "fuse.sshfs"));
    if (!local_->why_not().empty()) GTEST_SKIP() << local_->why_not();
    if (!network_->why_not().empty()) GTEST_SKIP() << network_->why_not();
  }
  void TearDown() override {
    local_.reset();
    network_.reset();
  }
  std::unique_ptr<FuseDrive> local_, network_;
};

TEST_F(HungDestination, RepliesWithinTheDeadlineNamingTheSilentOnes) {
  const fs::path d1 = dest("d1"), share = home_.home() / "hung-share", local = home_.home() / "hung-local";
  ASSERT_EQ(offload({d1}), "single");

  // A silent share: the local destinations answered, so it gets 3 s.
  auto start = Clock::now();
  Json s = status({d1, share});
  double took = seconds_since(start);
  EXPECT_GE(took, 2.9);
  EXPECT_LT(took, 9.5);
  EXPECT_EQ(s["folders"], 1);
  EXPECT_EQ(s["pending"], Json::array({share.string()}));
  EXPECT_EQ(s["unanswered"], Json::array());

  // A silent local drive holds the reply to 10 s, no longer.
  start = Clock::now();
  s = status({local, d1, share});
  took = seconds_since(start);
  EXPECT_GE(took, 9.9);
  EXPECT_LT(took, 30.0);
  EXPECT_EQ(s["unanswered"], Json::array({local.string()}));
  EXPECT_EQ(s["pending"], Json::array({share.string()}));
  EXPECT_EQ(s["checked"], 1);
}

TEST_F(HungDestination, PollingHungDrivesAddsNoThreads) {
  const fs::path d1 = dest("d1"), share = home_.home() / "hung-share", local = home_.home() / "hung-local";
  ASSERT_EQ(offload({d1}), "single");
  options_.local_limit = 200ms;
  options_.network_limit = 50ms;
  options_.more_limit = 100ms;
  const std::vector<fs::path> dests = {local, d1, share};

  Json s = status(dests);
  EXPECT_EQ(s["folders"], 1);
  std::this_thread::sleep_for(200ms);
  const int baseline = velk::test::thread_count();
  for (int i = 0; i < 50; ++i) {
    s = status(dests, i % 2 == 1);
    ASSERT_EQ(s["unanswered"], Json::array({local.string()})) << i;
    ASSERT_EQ(s[i % 2 == 1 ? "asleep" : "pending"], Json::array({share.string()})) << i;
  }
  // The answering destination's last thread may still be ending.
  EXPECT_LE(velk::test::settled_thread_count(baseline), baseline);

  // Once the drives answer again (here: fail at once), they are counted as missing.
  local_->fail();
  network_->fail();
  std::this_thread::sleep_for(100ms);
  options_.local_limit = CardStatusOptions::live().local_limit;
  s = status(dests);
  EXPECT_EQ(s["unanswered"], Json::array());
  EXPECT_EQ(s["pending"], Json::array());
  EXPECT_EQ(s["checked"], 1);
}

}  // namespace
}  // namespace torvel_offload
