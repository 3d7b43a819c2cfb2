/*
 * Wraps and unwraps a card that is really a scratch folder, and checks the traces left behind: the
 * marker on the card, the register of wrapped cards in the settings, and the log. The commands
 * reach the drive through the callbacks that `env()` builds, which read and fill the fixture's
 * fields. A test thus sets the outcome it wants, runs a command and compares the fields
 * afterwards. Order is part of what is checked: the marker comes before the wrap, and the
 * read-back before the register.
 */
#include "app/commands/wrap_commands.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/commands/wrap_marker.h"
#include "app/settings/settings_store.h"
#include "app/temp_home.h"
#include "common/text.h"
#include "engine/fake_format/apply_flip.h"
#include "support/scratch.h"

namespace torvel_offload {
namespace {

namespace fs = std::filesystem;
namespace volume = offload_core::volume;
using offload_app::settings::WrappedCard;

// A card in a reader: the drive layer's wrap and unwrap are stand-ins that
// record what they were asked.
class WrapCommands : public ::testing::Test {
 protected:
  // Assigns `drives_` instead of adding to it, so a test may call this again to get back one card
  // that passes the drive checks, or to list a changed `card_`. Recorded wraps and the log stay as
  // they are.
  void SetUp() override {
    fs::create_directories(card_);
    volume::DriveInfo d;
    d.path = card_.string();
    d.ejectable = d.removable = d.facts_known = true;
    drives_ = {d};
  }

  // The callbacks hold `this` and read the fields when they are called, so a test can change
  // `verify_` or `identity_` between commands. The result must not outlive the fixture.
  WrapCommandsEnv env() {
    WrapCommandsEnv e;
    e.handle_of = [](const std::string&) { return std::string("/dev/sdz1"); };
    e.identity = [this](const std::string&) { return identity_; };
    e.wrap = [this](const std::string& card, bool nb) -> velk::Status {
      wraps_.push_back(card + (nb ? " nb" : ""));
      std::error_code ec;
      // Keeps the marker's text as it stands at this moment: after a refused wrap the file is
      // gone, and nothing else would show that it had been written first.
      marker_at_wrap_ = fs::exists(card_ / kWrapMarkerName, ec) ? velk::test::read_file(card_ / kWrapMarkerName) : "";
      return wrap_outcome_;
    };
    e.verify = [this](const std::string&, const std::string&, bool) { return verify_; };
    e.unwrap = [this](const std::string& handle) -> velk::Status {
      wraps_.push_back("unwrap " + handle);
      return unwrap_outcome_;
    };
    e.list_drives = [this] { return drives_; };
    e.forget_recognitions = [this] { ++forgotten_; };
    e.settle = [] {};
    return e;
  }

  // A log that was never written gives an empty list. "1700000000 wrapped: /x" comes back as
  // "wrapped: /x", because the time differs from run to run.
  std::vector<std::string> log_messages() {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::exists(home_.data() / "wrap.log", ec)) return out;
    std::string text = velk::test::read_file(home_.data() / "wrap.log");
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find('\n', start);
      std::string line = text.substr(start, end - start);
      out.push_back(line.substr(line.find(' ') + 1));  // drop the seconds
      start = end + 1;
    }
    return out;
  }

  std::vector<WrappedCard> register_entries() { return offload_app::settings::load().wrapped_cards; }

  velk::test::TempHome home_;
  velk::test::ScratchDir dir_;
  fs::path card_ = dir_ / "CARD";
  std::vector<volume::DriveInfo> drives_;
  std::optional<volume::DeviceIdentity> identity_ = volume::DeviceIdentity{31914983424, "0x7", "EOS_DIGITAL"};
  velk::Status wrap_outcome_ = velk::ok_status();
  velk::Status unwrap_outcome_ = velk::ok_status();
  // What the read-back answers: 0 makes the wrap fail, 1 and 2 let it pass.
  std::uint8_t verify_ = 1;
  std::vector<std::string> wraps_;
  std::string marker_at_wrap_;
  int forgotten_ = 0;
};

TEST_F(WrapCommands, NoBackupWrapLeavesTheMarkerThenWrapsAndRegistersTheCard) {
  auto handle = wrap_card_no_backup(card_.string(), 12, 3000000, env());
  ASSERT_TRUE(handle.ok()) << handle.error().message;
  EXPECT_EQ(*handle, "/dev/sdz1");
  EXPECT_EQ(wraps_, (std::vector<std::string>{card_.string() + " nb"}));

  // The marker was on the card when the wrap ran.
  auto marker = nlohmann::ordered_json::parse(marker_at_wrap_);
  // `ordered_json` keeps the keys as they stand in the text; the default type would sort them and
  // hide a changed order.
  std::vector<std::string> keys;
  for (auto it = marker.begin(); it != marker.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "wrapped_at_epoch", "machine", "clip_files", "total_bytes", "note"}));
  EXPECT_EQ(marker["kind"], "not-backed-up");
  EXPECT_EQ(marker["clip_files"], 12);
  EXPECT_EQ(marker["total_bytes"], 3000000);
  EXPECT_EQ(marker_at_wrap_.rfind("{\n  \"kind\": \"not-backed-up\",\n  \"wrapped_at_epoch\": ", 0), 0u);
  EXPECT_EQ(marker_at_wrap_.back(), '\n');

  auto entries = register_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].label, "EOS_DIGITAL");
  EXPECT_EQ(entries[0].size_bytes, 31914983424u);
  EXPECT_EQ(entries[0].content, "0x7");
  EXPECT_TRUE(entries[0].no_backup);
  EXPECT_GT(entries[0].wrapped_at, 0u);
  EXPECT_EQ(forgotten_, 1);
  EXPECT_EQ(log_messages(), (std::vector<std::string>{"wrap requested: " + card_.string() + " (no_backup=true)",
                                                      "wrapped: " + card_.string()}));
}

TEST_F(WrapCommands, RefusedNoBackupWrapTakesTheMarkerAway) {
  wrap_outcome_ = velk::Error::interrupted("Wrap was cancelled - the card has not been changed.");
  auto handle = wrap_card_no_backup(card_.string(), 1, 2, env());
  ASSERT_FALSE(handle.ok());
  EXPECT_EQ(handle.error().message, "Wrap was cancelled - the card has not been changed.");
  // Text seen during the wrap and no file now: the marker was written first and taken away after
  // the refusal.
  EXPECT_FALSE(marker_at_wrap_.empty());
  EXPECT_FALSE(fs::exists(card_ / kWrapMarkerName));
  EXPECT_TRUE(register_entries().empty());
  EXPECT_EQ(log_messages().back(),
            "wrap refused: " + card_.string() + ": Wrap was cancelled - the card has not been changed.");
}

TEST_F(WrapCommands, AMarkerThatCannotBeWrittenDoesNotStopTheWrap) {
  fs::create_directories(card_ / kWrapMarkerName / "in-the-way");  // a folder where the marker goes
  auto handle = wrap_card_no_backup(card_.string(), 1, 2, env());
  ASSERT_TRUE(handle.ok());
  const auto log = log_messages();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].rfind("black box marker not written (", 0), 0u) << log[0];
  EXPECT_TRUE(log[0].ends_with(") - wrapping anyway"));
}

TEST_F(WrapCommands, NoBackupWrapOfADriveThatIsNotAListedCardWritesNothing) {
  // The unary plus turns each lambda into a plain function pointer, so the list has one element
  // type. Each round spoils one fact: not removable, internal, facts not known, or a listed path
  // other than the card's.
  for (auto change : {+[](volume::DriveInfo& d) { d.removable = false; },  // a disk image or a hard drive
                      +[](volume::DriveInfo& d) { d.internal = true; },
                      +[](volume::DriveInfo& d) { d.facts_known = false; },
                      +[](volume::DriveInfo& d) { d.path += "/DCIM"; }}) {  // not a drive's own path
    // Puts back a listing that would be accepted, so one round's change does not carry over to the
    // next.
    SetUp();
    change(drives_[0]);
    auto handle = wrap_card_no_backup(card_.string(), 1, 2, env());
    ASSERT_FALSE(handle.ok());
    EXPECT_EQ(handle.error().message, offload_core::fake_format::kNotRemovableMedia);
    EXPECT_FALSE(fs::exists(card_ / kWrapMarkerName));
    EXPECT_TRUE(wraps_.empty());
  }
}

TEST_F(WrapCommands, ACardThatDoesNotKeepTheWrapFailsAndIsNotRegistered) {
  // The wrap itself still reports success; only the read-back answers 0. That must be known before
  // the register is written, or a card that is not wrapped would be listed as such.
  verify_ = 0;
  auto handle = wrap_card(card_.string(), env());
  ASSERT_FALSE(handle.ok());
  EXPECT_EQ(handle.error().message, kWrapNotKept);
  EXPECT_TRUE(register_entries().empty());
  EXPECT_EQ(log_messages(), (std::vector<std::string>{"wrap requested: " + card_.string() + " (no_backup=false)",
                                                      "wrap written but not read back: " + card_.string()}));
  verify_ = 2;  // a first sector that cannot be read counts as kept
  EXPECT_TRUE(wrap_card(card_.string(), env()).ok());
}

TEST_F(WrapCommands, RegisterKeepsTheNewestSixteenAndSkipsUnknownDevices) {
  // Seventeen wraps with sizes 1 to 17 push out the oldest, size 1, and leave 2 to 17 with the
  // newest at the back.
  for (std::uint64_t i = 1; i <= 17; ++i) {
    identity_ = volume::DeviceIdentity{i, "0xc", ""};
    ASSERT_TRUE(wrap_card(card_.string(), env()).ok());
  }
  auto entries = register_entries();
  ASSERT_EQ(entries.size(), 16u);
  EXPECT_EQ(entries.front().size_bytes, 2u);
  EXPECT_EQ(entries.back().size_bytes, 17u);
  EXPECT_EQ(entries.back().label, "CARD");  // no volume name: the card folder's name
  EXPECT_FALSE(entries.back().no_backup);

  // A device that cannot be identified is still wrapped; the command does not fail over the
  // register.
  identity_.reset();
  ASSERT_TRUE(wrap_card(card_.string(), env()).ok());
  EXPECT_EQ(register_entries().size(), 16u);
}

TEST_F(WrapCommands, UnwrapRemovesOnlyTheFirstMatchingRegisterEntry) {
  ASSERT_TRUE(offload_app::settings::modify([](offload_app::settings::Settings& s) {
                // A and C have the size and content looked for, while B differs in content. The
                // identity below has an empty name, so the label plays no part in the match: A
                // goes as the first, and C stays although it fits too.
                s.wrapped_cards = {{"A", 500, "0xc", 1, false}, {"B", 500, "0x7", 2, false},
                                   {"C", 500, "0xc", 3, true}};
              }).ok());
  identity_ = volume::DeviceIdentity{500, "0xc", ""};
  ASSERT_TRUE(unwrap_card("/dev/sdz1", env()).ok());
  auto entries = register_entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].label, "B");
  EXPECT_EQ(entries[1].label, "C");
  EXPECT_EQ(wraps_, (std::vector<std::string>{"unwrap /dev/sdz1"}));
  EXPECT_EQ(log_messages(), (std::vector<std::string>{"unwrap requested: /dev/sdz1", "unwrapped: /dev/sdz1"}));

  // The identity still matches C, so two entries afterwards show that a refused unwrap leaves the
  // register alone.
  unwrap_outcome_ = velk::Error::interrupted("Unwrap was cancelled - the card is still wrapped.");
  auto refused = unwrap_card("/dev/sdz1", env());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "Unwrap was cancelled - the card is still wrapped.");
  EXPECT_EQ(register_entries().size(), 2u);
  EXPECT_EQ(log_messages().back(), "unwrap refused: /dev/sdz1: Unwrap was cancelled - the card is still wrapped.");
}

// A line break in a card path is written escaped: every event keeps to one
// line, and a path cannot forge an event of its own.
TEST_F(WrapCommands, APathHoldingALineBreakCannotForgeALogLine) {
  // The part after the line break has the shape of a log line with its time, so written raw it
  // would read as the wrap of another card.
  card_ = dir_ / "CARD\n1700000000 wrapped: /media/other";
  SetUp();  // the card, listed at that path
  ASSERT_TRUE(wrap_card(card_.string(), env()).ok());
  const std::string text = velk::test::read_file(home_.data() / "wrap.log");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  const auto log = log_messages();
  ASSERT_EQ(log.size(), 2u) << text;
  EXPECT_EQ(velk::from_record_field(log[0]), "wrap requested: " + card_.string() + " (no_backup=false)");
  EXPECT_EQ(velk::from_record_field(log[1]), "wrapped: " + card_.string());
}

TEST_F(WrapCommands, MarkerRemovalLogsWhatHappened) {
  // Neither a card without a marker nor a device path in place of a folder is a failure, and
  // neither is logged: four removals are tried in this test and the log ends with two lines.
  EXPECT_EQ(remove_wrap_marker(card_, "unwrapped", 6), MarkerRemoval::NoMarker);
  EXPECT_EQ(remove_wrap_marker("/dev/sdz1", "unwrapped", 6), MarkerRemoval::NoMarker);
  ASSERT_TRUE(write_wrap_marker(card_, 1, 2).ok());
  EXPECT_EQ(remove_wrap_marker(card_, "unwrapped", 6), MarkerRemoval::Removed);
  EXPECT_FALSE(fs::exists(card_ / kWrapMarkerName));
  // A folder with something in it stands where the marker would be; it cannot be deleted like a
  // single file, which brings out the failure.
  fs::create_directories(card_ / kWrapMarkerName / "in-the-way");
  EXPECT_EQ(remove_wrap_marker(card_, "the card is readable and not wrapped", 1), MarkerRemoval::Failed);
  EXPECT_EQ(log_messages(),
            (std::vector<std::string>{"black box marker removed from " + card_.string() + " (unwrapped)",
                                      "black box marker could not be removed from " + card_.string() +
                                          " (the card is readable and not wrapped)"}));
}

}  // namespace
}  // namespace torvel_offload
