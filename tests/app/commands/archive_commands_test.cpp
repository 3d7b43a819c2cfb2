// check_archive and cancel_archive_check, through the dispatcher, on copies
// written by a real offload run.
#include "app/commands/archive_commands.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>

#include "app/commands/run_offload.h"
#include "app/temp_home.h"
#include "engine/mhl/hash_lists.h"
#include "support/scratch.h"
#include "tests/app/commands/command_call.h"

namespace torvel_offload {
namespace {

namespace fs = std::filesystem;
using test::call;
using test::RecordingSink;

constexpr const char* kStopped = "[stopped] archive check stopped - nothing was changed";

// A window whose first event holds the check until the test lets it go.
class HoldingSink final : public RecordingSink {
 public:
  // Records the event first, then signals that the check has come this far and sleeps until
  // release. The wait gives up the mutex meanwhile, so release can take it. released_ is not
  // reset, so later events pass straight through.
  void emit(const std::string& event, const Json& payload) override {
    RecordingSink::emit(event, payload);
    std::unique_lock lock(mutex_);
    reached_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }
  // Returns only after an event has arrived, so the check must be one that reports at least one
  // file.
  void wait_reached() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return reached_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Both flags are read and written under mutex_. They also cover a signal that comes before the
  // other side starts waiting.
  bool reached_ = false, released_ = false;
};

class ArchiveCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the first offload, so that the run already finds the variable pointing into
    // the temporary home.
    registry_.set((home_.home() / "registry.tsv").string());
    card_dir_ = offload("card-a", "A001");
  }

  // Offloads a three-file card to one destination; answers the copy's card folder.
  fs::path offload(const std::string& token, const std::string& card) {
    // Each card has a source folder of its own, while all copies go to the same destination and
    // are told apart by the card's name.
    const fs::path source = home_.home() / ("src-" + card);
    velk::test::write_file(source / "DCIM/100TEST/IMG_0001.JPG", std::string(300000, 'a'));
    velk::test::write_file(source / "DCIM/100TEST/IMG_0002.JPG", std::string(200000, 'b'));
    velk::test::write_file(source / "DCIM/100TEST/IMG_0003.JPG", std::string(100000, 'c'));
    fs::create_directories(home_.home() / "dest");
    OffloadReq q;
    q.token = token;
    q.source = source.string();
    q.client = "Acme";
    q.project = "Spot";
    q.date = "2026-12-17";
    q.camera = "Cam";
    q.card = card;
    q.destinations = {(home_.home() / "dest").string()};
    // A function that returns a value cannot use ASSERT, so a failed run is reported here and
    // answered with an empty path.
    auto reply = run_offload_blocking(q, no_window());
    EXPECT_TRUE(reply.ok()) << reply.error().message;
    return reply.ok() ? fs::path((*reply)["card_dir"].get<std::string>()) : fs::path();
  }

  // Declared before registry_, so it is destroyed after it.
  velk::test::TempHome home_;
  velk::test::EnvVar registry_{"TORVEL_OFFLOAD_REGISTRY"};
  fs::path card_dir_;
};

TEST_F(ArchiveCheck, AnIntactCopyMatchesWithOneEventPerFileAndALastOne) {
  auto sink = std::make_shared<RecordingSink>();
  auto reply = call("check_archive", {{"path", card_dir_.string()}}, sink);
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  const Json expected = {{"manifest", (card_dir_ / "_verification/manifest.mhl").string()},
                         {"total", 3},
                         {"verified", 3},
                         {"mismatched", Json::array()},
                         {"missing", Json::array()},
                         {"mismatched_count", 0},
                         {"missing_count", 0}};
  EXPECT_EQ(*reply, expected);  // keys in this order too
  EXPECT_EQ(reply->dump(), expected.dump());

  auto events = sink->events();
  ASSERT_EQ(events.size(), 4u);
  // done counts the files finished before the one named, so it runs 0, 1, 2; the closing event has
  // 3 of 3 and no file name.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i].first, "archive-progress");
    EXPECT_EQ(events[i].second.dump(), Json({{"done", i},
                                              {"file", "DCIM/100TEST/IMG_000" + std::to_string(i + 1) + ".JPG"},
                                              {"total", 3}})
                                           .dump());
  }
  EXPECT_EQ(events[3].second.dump(), R"({"done":3,"file":"","total":3})");
}

TEST_F(ArchiveCheck, FindsTheHashListWherever) {
  const fs::path list = card_dir_ / "_verification/manifest.mhl";
  auto direct = call("check_archive", {{"path", list.string()}});
  ASSERT_TRUE(direct.ok());
  EXPECT_EQ((*direct)["verified"], 3);

  // A card folder with its hash list at the top and no "_verification" folder.
  fs::rename(list, card_dir_ / "manifest.mhl");
  // The list has to be moved out first, or it would be deleted together with the folder.
  fs::remove_all(card_dir_ / "_verification");
  auto top = call("check_archive", {{"path", card_dir_.string()}});
  ASSERT_TRUE(top.ok());
  EXPECT_EQ((*top)["manifest"], (card_dir_ / "manifest.mhl").string());
  EXPECT_EQ((*top)["verified"], 3);
  // Nothing missing means that the paths in the list were looked up from the card folder again,
  // although the list now lies one level higher.
  EXPECT_EQ((*top)["missing_count"], 0);

  // DCIM is inside the card but holds no list itself, and the list in the folder above it is not
  // used.
  auto none = call("check_archive", {{"path", (card_dir_ / "DCIM").string()}});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message,
            "no checksum manifest found - pick the card folder that Velk offloaded (it contains a _verification folder "
            "with manifest.mhl)");
}

TEST_F(ArchiveCheck, AChangedByteAndAMissingFileAreNamed) {
  {
    // Opening with in as well as out keeps the content; out alone would empty the file.
    std::fstream f(card_dir_ / "DCIM/100TEST/IMG_0002.JPG", std::ios::in | std::ios::out | std::ios::binary);
    // Offset 123456 lies inside the 200000 bytes, so the size stays the same and only the hash can
    // tell the change.
    f.seekp(123456);
    f.put('X');
  }
  fs::remove(card_dir_ / "DCIM/100TEST/IMG_0003.JPG");
  auto reply = call("check_archive", {{"path", card_dir_.string()}});
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ((*reply)["verified"], 1);
  EXPECT_EQ((*reply)["mismatched"], Json::array({"DCIM/100TEST/IMG_0002.JPG"}));
  EXPECT_EQ((*reply)["missing"], Json::array({"DCIM/100TEST/IMG_0003.JPG"}));
  EXPECT_EQ((*reply)["mismatched_count"], 1);
  EXPECT_EQ((*reply)["missing_count"], 1);
}

TEST_F(ArchiveCheck, ACutShortHashListIsAnErrorNotAMatch) {
  const fs::path list = card_dir_ / "_verification/manifest.mhl";
  std::string text = velk::test::read_file(list);
  // The text now breaks off inside the second file's record while all three files are intact. A
  // check that counted just the records it could read would report a match.
  velk::test::write_file(list, text.substr(0, text.find("IMG_0002")));
  auto reply = call("check_archive", {{"path", card_dir_.string()}});
  ASSERT_FALSE(reply.ok());
  // rfind from position 0 can match only at the start, so this compares the beginning of the
  // message and leaves the rest open.
  EXPECT_EQ(reply.error().message.rfind("archive check incomplete - the hash list '" + list.string() + "'", 0), 0u)
      << reply.error().message;
}

TEST(ArchiveCheckLists, AreCappedWhileTheCountsStayExact) {
  velk::test::ScratchDir dir;
  std::vector<offload_core::records::FileReport> files;
  // Names run from f1000 to f1249, all of one length, so text order and number order agree and
  // index 199 is f1199.
  for (int i = 0; i < 250; ++i) {
    const std::string name = "f" + std::to_string(1000 + i);
    velk::test::write_file(dir / "card" / name, "x");
    offload_core::records::FileReport f;
    f.path = name;
    // The size is right and the hash wrong, which makes each file a mismatch and not a missing
    // one.
    f.bytes = 1;
    f.hash = 1;  // not the hash of "x"
    files.push_back(f);
  }
  fs::create_directories(dir / "card/_verification");
  ASSERT_TRUE(offload_core::mhl::write_mhl(dir / "card/_verification/manifest.mhl", files).ok());
  auto reply = call("check_archive", {{"path", (dir / "card").string()}});
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  EXPECT_EQ((*reply)["mismatched"].size(), 200u);
  EXPECT_EQ((*reply)["mismatched"][199], "f1199");
  EXPECT_EQ((*reply)["mismatched_count"], 250);
  EXPECT_EQ((*reply)["total"], 250);
}

// Starts a check whose window holds it at its first event.
std::future<velk::Result<Json>> held_check(const fs::path& card, std::shared_ptr<HoldingSink> sink) {
  // launch::async starts the check on a thread of its own; a deferred call would not begin before
  // get, and wait_reached would not return. Card and sink are captured by value because the thread
  // may outlive this function's arguments.
  auto fut = std::async(std::launch::async, [card, sink] { return call("check_archive", {{"path", card.string()}}, sink); });
  sink->wait_reached();
  return fut;
}

TEST_F(ArchiveCheck, ACancelStopsEveryRunningCheckAndIsNotClearedByALaterOne) {
  const fs::path second_card = offload("card-b", "B002");

  // A cancel stops the check running; a check started after it is not
  // touched by it, and does not clear it for the first.
  auto first_sink = std::make_shared<HoldingSink>();
  // held_check returns once the check sits in its first event, so it is certain to be running when
  // the cancel arrives.
  auto first = held_check(card_dir_, first_sink);
  EXPECT_EQ(*call("cancel_archive_check", Json::object()), Json(nullptr));
  // Runs to its end on this thread while the first check is still held.
  auto second = call("check_archive", {{"path", second_card.string()}});
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_EQ((*second)["verified"], 3);
  first_sink->release();
  auto stopped = first.get();
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().message, kStopped);

  // Two checks running together both stop.
  auto a_sink = std::make_shared<HoldingSink>(), b_sink = std::make_shared<HoldingSink>();
  auto a = held_check(card_dir_, a_sink);
  auto b = held_check(second_card, b_sink);
  cancel_archive_checks();
  a_sink->release();
  b_sink->release();
  EXPECT_EQ(a.get().error().message, kStopped);
  EXPECT_EQ(b.get().error().message, kStopped);

  // A cancel while nothing runs is forgotten.
  cancel_archive_checks();
  EXPECT_TRUE(call("check_archive", {{"path", card_dir_.string()}}).ok());
}

}  // namespace
}  // namespace torvel_offload
