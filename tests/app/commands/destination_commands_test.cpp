// destination_info, dest_presence, source_sizes, the folder pickers and
// sync_registry_from_known, through the dispatcher.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/commands/destination_checks.h"
#include "app/commands/drive_commands.h"
#include "app/commands/folder_picker.h"
#include "app/settings/settings_store.h"
#include "engine/card/card_naming.h"
#include "app/temp_home.h"
#include "engine/registry/camera_registry.h"
#include "support/gate.h"
#include "support/fuse_drive.h"
#include "support/real_mounts.h"
#include "support/thread_count.h"
#include "support/scratch.h"
#include "tests/app/commands/command_call.h"

namespace torvel_offload {
namespace {

namespace fs = std::filesystem;
using test::call;
using Clock = std::chrono::steady_clock;

// The full expected wording for a path that holds "..". Two tests compare the reply's "problem"
// with it character by character, so a change to the message in the program has to be made here
// too.
const std::string kDotDot = "This folder path contains '..', which would put the footage somewhere else. Choose the folder again.";

// A mount point on a removable-media root that is certainly not mounted.
std::string unplugged_drive_path() { return "/mnt/velk-unplugged-" + std::to_string(::getpid()) + "/Footage"; }

// The reply is checked by position: r[n] below is the answer for paths[n]. A new path therefore
// goes at the end of the list, or the indexes of the checks after it must be shifted.
TEST(DestinationInfo, FactsOfEachPathInOrder) {
  velk::test::ScratchDir dir;
  fs::create_directories(dir / "dest");
  velk::test::write_file(dir / "a-file", "x");
  const std::vector<std::string> paths = {(dir / "dest").string(), (dir / "a-file").string(),
                                          (dir / "dest/not-yet").string(), unplugged_drive_path(),
                                          (dir / "dest/../elsewhere").string(),
                                          (dir / "Google Drive/Shoot").string(), "Shoot"};
  // The inner pair with a text first makes this JSON an object with the one key "paths", not a
  // nested array.
  auto reply = call("destination_info", {{"paths", paths}});
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  ASSERT_EQ(reply->size(), paths.size());
  const Json& r = *reply;

  // Collects the keys in the order the object stores them. The order is part of what is expected:
  // "path" comes before "key" and "cloud", so an object that sorted its keys would fail here.
  std::vector<std::string> keys;
  for (auto it = r[0].begin(); it != r[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "key", "reachable", "free_bytes", "cloud", "problem",
                                            "folder_missing", "unknown", "separate", "not_separate"}));
  // "unknown" is false even for the unplugged drive and the relative path. Being unreachable is an
  // answer; "unknown" is kept for a path whose facts did not arrive in time, as the next test
  // shows.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(r[i]["path"], paths[i]);
    EXPECT_FALSE(r[i]["unknown"]) << paths[i];
  }
  EXPECT_TRUE(r[0]["reachable"]);
  // Only checked for not being empty, because the key depends on the disk the scratch folder
  // happens to lie on.
  EXPECT_FALSE(r[0]["key"].get<std::string>().empty());
  EXPECT_TRUE(r[0]["free_bytes"].is_number());
  EXPECT_FALSE(r[0]["folder_missing"]);
  EXPECT_TRUE(r[0]["problem"].is_null());
  EXPECT_TRUE(r[0]["cloud"].is_null());
  EXPECT_TRUE(r[0]["not_separate"].is_null());  // a folder of the work disk
  EXPECT_TRUE(r[3]["not_separate"].is_null());  // not asked: not reachable
  EXPECT_TRUE(r[1]["folder_missing"]);   // a file, not a folder
  EXPECT_TRUE(r[2]["reachable"]);        // its parent answers
  EXPECT_TRUE(r[2]["folder_missing"]);
  EXPECT_FALSE(r[3]["reachable"]);       // on a drive that is not plugged in
  EXPECT_EQ(r[3]["key"], "");
  EXPECT_TRUE(r[3]["free_bytes"].is_null());
  EXPECT_FALSE(r[3]["folder_missing"]);
  EXPECT_EQ(r[4]["problem"], kDotDot);
  EXPECT_EQ(r[5]["cloud"], "Google Drive");
  // A relative path is refused as the run refuses it, and no drive is asked:
  // the program's working folder says nothing about the folder meant.
  EXPECT_EQ(r[6]["problem"], kNotAFullPath);
  EXPECT_FALSE(r[6]["reachable"]);
  EXPECT_EQ(r[6]["key"], "");
  EXPECT_FALSE(r[6]["folder_missing"]);

  EXPECT_FALSE(r[3]["separate"]);  // nothing answered for it

  // A folder in memory is copied to but never counts as a drive of its own.
  velk::test::RealMounts mounts;
  // Both calls return the reason why they could not do their work, so an empty text means success.
  // Where mounting is not possible this part is passed over and the test goes on with the empty
  // list below.
  if (mounts.unavailable().empty() && mounts.mount_tmpfs(dir / "ram").empty()) {
    auto ram = call("destination_info", {{"paths", {(dir / "ram").string()}}});
    ASSERT_TRUE(ram.ok()) << ram.error().message;
    EXPECT_TRUE((*ram)[0]["reachable"]);
    EXPECT_FALSE((*ram)[0]["separate"]);
  }

  // No paths is a valid question: the answer is an empty array, not an error or null.
  auto none = call("destination_info", {{"paths", Json::array()}});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, Json::array());
}


TEST(DestinationInfo, APathThatDoesNotAnswerIsUnknownWithItsTextCheck) {
  // Shared and captured by value, because the thread that asks for the stuck path can still be
  // inside the gate when the reply has returned.
  auto gate = std::make_shared<velk::test::Gate>();
  // The path holds ".." on purpose. Its facts never reach the reply, so a "problem" in the answer
  // can only come from looking at the text of the path.
  const std::string stuck = "/velk-test/stuck-" + std::to_string(::getpid()) + "/../x";
  auto facts = [gate, stuck](const std::string& p) {
    if (p == stuck) gate->wait();
    DestFacts f;
    f.reachable = true;
    f.key = "disk:test";
    return f;
  };
  auto reply = destination_info({"/fine", stuck}, std::chrono::milliseconds(200), facts);
  // Opened before the first ASSERT, since a failed ASSERT returns from the test at once and would
  // leave the waiting thread blocked.
  gate->release();
  ASSERT_TRUE(reply.ok());
  EXPECT_TRUE((*reply)[0]["reachable"]);
  // The facts function would have set reachable and "disk:test" for this path too. The empty
  // values show that nothing from a late answer is used, while the text check still gives its
  // result.
  const Json& u = (*reply)[1];
  EXPECT_TRUE(u["unknown"]);
  EXPECT_FALSE(u["reachable"]);
  EXPECT_EQ(u["key"], "");
  EXPECT_TRUE(u["free_bytes"].is_null());
  EXPECT_TRUE(u["cloud"].is_null());
  EXPECT_FALSE(u["folder_missing"]);
  EXPECT_EQ(u["problem"], kDotDot);
}

// Tells the three states apart: a folder that exists is "here", a missing folder below one that
// exists is "no-folder", and a path on a drive that is not mounted is "no-drive". A relative path
// also counts as "no-drive", not as a missing folder below the working directory.
TEST(DestPresence, HereNoFolderNoDrive) {
  velk::test::ScratchDir dir;
  fs::create_directories(dir / "dest");
  const std::vector<std::string> paths = {(dir / "dest").string(), (dir / "dest/missing").string(),
                                          unplugged_drive_path(), "relative-velk-missing/x"};
  auto reply = call("dest_presence", {{"paths", paths}});
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  std::vector<std::string> states;
  // Each state is converted to a string on assignment; a state that is not a text would throw here
  // and fail the test.
  for (const auto& j : *reply) states.push_back(j["state"]);
  EXPECT_EQ(states, (std::vector<std::string>{"here", "no-folder", "no-drive", "no-drive"}));
  EXPECT_EQ((*reply)[0]["path"], paths[0]);
  EXPECT_EQ((*reply)[0].begin().key(), "path");
}

// Uses a real mounted file system that does not answer, so the deadline is tested through the
// dispatcher with the built-in limit. Where such a mount cannot be made, the test is skipped with
// the reason.
TEST(DestinationChecks, AHungDriveLeavesItsPathUnknownWithinTheDeadline) {
  velk::test::ScratchDir dir;
  auto hung = velk::test::FuseDrive::silent(dir / "hung-files", dir / "hung");
  if (!hung.why_not().empty()) GTEST_SKIP() << hung.why_not();
  fs::create_directories(dir / "ok");
  const std::vector<std::string> paths = {(hung.path() / "Shoot").string(), (dir / "ok").string()};

  // Asked three times, the later ones while the first question still hangs.
  // Each reply is due at 1.5 s; the margin is for a machine busy with other
  // work, and still catches a reply that waits for the drive.
  const auto bound = kDestinationProbeLimit + std::chrono::seconds(2);
  // The bound is 1.5 s plus 2 s, so 3.5 s for each reply. Three rounds of two commands make six
  // replies, each timed on its own, so one slow reply cannot hide behind a quick one.
  for (int round = 0; round < 3; ++round) {
    auto start = Clock::now();
    auto info = call("destination_info", {{"paths", paths}});
    EXPECT_LT(Clock::now() - start, bound);
    start = Clock::now();
    auto presence = call("dest_presence", {{"paths", paths}});
    EXPECT_LT(Clock::now() - start, bound);
    ASSERT_TRUE(info.ok() && presence.ok());
    // The hung path comes first in the list and the working one second: the second must still get
    // its full answer in the same reply, whatever happens to the first.
    EXPECT_TRUE((*info)[0]["unknown"]);
    EXPECT_FALSE((*info)[0]["reachable"]);
    EXPECT_FALSE((*info)[1]["unknown"]);
    EXPECT_TRUE((*info)[1]["reachable"]);
    EXPECT_EQ((*presence)[0]["state"], "unknown");
    EXPECT_EQ((*presence)[1]["state"], "here");
  }

  // A hundred polls of the hung drive add no thread.
  const int baseline = velk::test::thread_count();
  // The baseline was counted after the six calls above, so threads already stuck on the drive are
  // part of it. The loop then asks 200 more times with a limit of 10 ms; one new thread per
  // question would put the count far over the baseline.
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(destination_info(paths, std::chrono::milliseconds(10)).ok());
    (void)dest_presence(paths, std::chrono::milliseconds(10));
  }
  // Fewer threads than the baseline is fine, as earlier ones may have ended meanwhile; only growth
  // is a failure. The count has to come before the drive is made to fail, while its questions
  // still hang.
  EXPECT_LE(velk::test::settled_thread_count(baseline), baseline);
  hung.fail();
}

// The expected total is 1000 + 24 + 6 = 1030 bytes, from files at different depths. Following
// link-to-big would add 1048576, and following loop would lead back to the folder that holds the
// card itself.
TEST(SourceSizes, CountsRegularFilesBeneathEachPathButNoLinks) {
  velk::test::ScratchDir dir;
  velk::test::write_file(dir / "card/DCIM/100/A.JPG", std::string(1000, 'a'));
  velk::test::write_file(dir / "card/DCIM/101/B.JPG", std::string(24, 'b'));
  velk::test::write_file(dir / "card/top.bin", std::string(6, 'c'));
  velk::test::write_file(dir / "big.bin", std::string(1 << 20, 'd'));
  fs::create_symlink(dir / "big.bin", dir / "card/link-to-big");
  fs::create_directory_symlink(dir.path(), dir / "card/loop");
  auto reply = call("source_sizes", {{"paths", {(dir / "card").string(), (dir / "gone").string(),
                                                (dir / "big.bin").string()}}});
  ASSERT_TRUE(reply.ok());
  // The reply is a plain array of numbers in the order of the paths. A path that does not exist
  // gives 0, and so does one that is itself a file, as only what lies beneath a path is counted.
  EXPECT_EQ(*reply, Json::array({1030, 0, 0}));
}

// The folder picker is set for the whole process, and the one installed by answer() points at this
// fixture. TearDown removes it, or a later test could call into a fixture that no longer exists.
// starts_ keeps the starting folder of each call and is not cleared when answer() is called again.
class FolderPickers : public ::testing::Test {
 protected:
  void TearDown() override { set_folder_picker(nullptr); }
  std::vector<std::optional<std::string>> starts_;
  void answer(std::optional<std::string> chosen) {
    set_folder_picker([this, chosen](const std::optional<std::string>& start) {
      starts_.push_back(start);
      return chosen;
    });
  }
};

TEST_F(FolderPickers, WithoutAWindowThereIsAClearError) {
  set_folder_picker(nullptr);
  // Both commands must give the same text, and as an error: a null reply would look like the user
  // cancelling.
  for (const char* command : {"pick_source", "pick_folder"}) {
    auto reply = call(command, Json::object());
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().message,
              "no folder chooser is available here: choosing a folder needs the program's window");
  }
}

TEST_F(FolderPickers, SourcePickSuggestsACardName) {
  velk::test::ScratchDir dir;
  fs::create_directories(dir / "A001_Card");
  answer((dir / "A001_Card").string());
  auto reply = call("pick_source", Json::object());
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ((*reply)["path"], (dir / "A001_Card").string());
  EXPECT_EQ((*reply).begin().key(), "path");
  // The expected name is worked out by the same naming function, so this checks that the command
  // passes the chosen folder to it, not how the name is formed.
  EXPECT_EQ((*reply)["suggested_card"], *offload_core::card::suggest_card_label(dir / "A001_Card"));
  ASSERT_EQ(starts_.size(), 1u);
  EXPECT_FALSE(starts_[0].has_value());  // no starting folder for a card

  // Cancelling is a successful reply holding null, so the caller can tell it from the error given
  // when there is no picker.
  answer(std::nullopt);  // cancelled
  EXPECT_EQ(*call("pick_source", Json::object()), Json(nullptr));
  // A picker that throws is answered like a cancelled one; the exception must not get out through
  // the dispatcher. This picker replaces the recording one, so it adds nothing to starts_.
  set_folder_picker([](const std::optional<std::string>&) -> std::optional<std::string> {
    throw std::runtime_error("the chooser broke");
  });
  EXPECT_EQ(*call("pick_source", Json::object()), Json(nullptr));
}

TEST_F(FolderPickers, FolderPickOpensAtTheNearestFolderThatIsThere) {
  velk::test::ScratchDir dir;
  fs::create_directories(dir / "Shoot");
  answer("/chosen");
  // Neither "Day 2" nor "Cards" exists, so the search goes up two levels and the picker is opened
  // at "Shoot".
  EXPECT_EQ(*call("pick_folder", {{"start", (dir / "Shoot/Day 2/Cards").string()}}), Json("/chosen"));
  // Leaving "start" out and giving it as null both mean no starting folder.
  EXPECT_EQ(*call("pick_folder", Json::object()), Json("/chosen"));
  EXPECT_EQ(*call("pick_folder", {{"start", nullptr}}), Json("/chosen"));
  // A folder left behind on the system disk where a drive was mounted is not
  // taken for the drive: the chooser opens above the drive's mount point.
  const fs::path left_behind = "/mnt/velk-unplugged-" + std::to_string(::getpid());
  std::error_code ec;
  fs::create_directories(left_behind / "Footage", ec);
  if (ec) GTEST_SKIP() << "cannot create folders in /mnt (needs root): " << ec.message();
  (void)call("pick_folder", {{"start", (left_behind / "Footage").string()}});
  // Removed before the checks, because a failed ASSERT would return and leave the folder behind in
  // /mnt.
  fs::remove_all(left_behind);
  ASSERT_EQ(starts_.size(), 4u);
  EXPECT_EQ(starts_[0], (dir / "Shoot").string());
  EXPECT_FALSE(starts_[1].has_value());
  EXPECT_FALSE(starts_[2].has_value());
  // The folder did exist when the command ran, so a plain search for the nearest existing folder
  // would have returned it.
  EXPECT_EQ(starts_[3], "/mnt");
  EXPECT_EQ(picker_start_folder("relative-velk-missing"), std::nullopt);
}

TEST(SyncRegistryFromKnown, MergesTheRememberedDestinationsIntoTheLocalRegistry) {
  velk::test::TempHome home;
  velk::test::EnvVar registry_env("TORVEL_OFFLOAD_REGISTRY");
  const fs::path local = home.home() / "registry.tsv";
  registry_env.set(local.string());
  // The command replies null whether or not it merged anything, so the registry file is the only
  // evidence in this test.
  EXPECT_EQ(*call("sync_registry_from_known", Json::object()), Json(nullptr));
  EXPECT_FALSE(fs::exists(local));  // no remembered destinations: nothing changes

  // A destination keeps its registry in a .torvel-offload folder: one line per camera, with the
  // identity and the name separated by a tab.
  velk::test::write_file(home.home() / "d1/.torvel-offload/camera-registry.tsv", "VELKTEST1\tNamed Cam\n");
  ASSERT_TRUE(offload_app::settings::modify([&](offload_app::settings::Settings& s) {
                s.destinations = {(home.home() / "d1").string()};
              }).ok());
  EXPECT_EQ(*call("sync_registry_from_known", Json::object()), Json(nullptr));
  // Loaded again from the path named by the environment variable, which proves that the merged
  // name was written to disk.
  EXPECT_EQ(offload_core::registry::CameraRegistry::load(local).label_for("VELKTEST1"), "Named Cam");
}

}  // namespace
}  // namespace torvel_offload
