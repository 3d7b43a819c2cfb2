/*
 * Tests the steps around a wrap or unwrap, with the drives, the device and the command-line tools
 * all faked. The fixture fills an environment with fixed answers and a tool runner that records
 * every call; a test alters an answer, calls apply_flip or reverse_fake_format_by_handle, then
 * compares the error sentence and the recorded calls. The order of those calls is the point: a
 * refusal comes before the first tool, a wrap unmounts the disk's partitions before the worker
 * starts, and mounting again follows a failed wrap but a successful unwrap.
 */
#include "engine/fake_format/apply_flip.h"

#include <gtest/gtest.h>

#include "support/fake_tool_runner.h"

namespace offload_core::fake_format {
namespace {

using velk::platform::ToolOutput;

using FakeTools = velk::test::FakeToolRunner;

// The text given here is quoted in the sentence for a worker that fails, but not in the one for a
// refused unmount.
ToolOutput exited(int status, std::string err = "") { return ToolOutput{status, 0, false, "", std::move(err)}; }

class ApplyFlipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    card_.path = "/media/alice/EOS_DIGITAL";
    card_.ejectable = card_.removable = card_.facts_known = true;
    card_.kind = volume::DriveKind::Sd;
    env_.tools = tools_;
    env_.partition_device = [](const std::filesystem::path&) { return std::optional<std::string>("/dev/sdb1"); };
    // Copies card_ at each call, so a test that edits card_ changes the next listing without
    // touching env_.
    env_.list_drives = [this] { return std::vector<volume::DriveInfo>{card_}; };
    // The size given here must come back as the last argument of the worker's command.
    env_.device_identity = [](const std::string&) {
      return std::optional<volume::DeviceIdentity>(volume::DeviceIdentity{31914983424, "0xc", "EOS_DIGITAL"});
    };
    // Two partitions on one disk: both have to be unmounted, although only the first is wrapped.
    env_.mounted_devices_of_disk = [](const std::string&) { return std::vector<std::string>{"/dev/sdb1", "/dev/sdb2"}; };
    // The space and the quote in this path must reach pkexec unchanged as one argument, because
    // the command is a list and not a shell line.
    env_.own_executable = [] { return velk::Result<std::string>(std::string("/opt/velk dir/velk's")); };
    // Notes whether the caller accepts a mounted partition, so a test can tell a wrap's check from
    // an unwrap's.
    env_.check_partition = [this](const std::string& device, bool mounted_ok) {
      checked_.push_back(device + (mounted_ok ? " (mounted)" : ""));
      return partition_answer_;
    };
  }
  velk::Status wrap(bool nb = false) { return apply_flip(card_.path, nb, env_); }
  static std::vector<std::string> udisks(const char* verb, const char* dev) {
    return {"udisksctl", verb, "-b", dev, "--no-user-interaction"};
  }

  volume::DriveInfo card_;
  // Shared with env_.tools, so answers queued here are the ones a flip receives and its calls can
  // be read back here.
  std::shared_ptr<FakeTools> tools_ = std::make_shared<FakeTools>();
  WrapEnv env_;
  std::vector<std::string> checked_;
  // Left as it is, this counts as success; a test assigns an error to make the partition check
  // refuse.
  velk::Status partition_answer_;
};

TEST_F(ApplyFlipTest, OnlyAListedDriveThatIsPositivelyRemovableMedia) {
  struct Case {
    const char* name;
    bool ejectable, removable, internal, facts_known;
    std::string path;
  } cases[] = {
      {"internal slot", false, true, true, true, "/media/alice/EOS_DIGITAL"},
      {"USB disk", true, false, false, true, "/media/alice/EOS_DIGITAL"},
      {"facts unknown", true, false, false, false, "/media/alice/EOS_DIGITAL"},
      {"not listed", true, true, false, true, "/media/alice/OTHER"},
  };
  for (const auto& c : cases) {
    card_.ejectable = c.ejectable;
    card_.removable = c.removable;
    card_.internal = c.internal;
    card_.facts_known = c.facts_known;
    // Only the listed path changes while the call below keeps asking for the same one, so the last
    // row finds no matching drive.
    card_.path = c.path;
    velk::Status s = apply_flip("/media/alice/EOS_DIGITAL", false, env_);
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_EQ(s.error().text(), "this drive is not removable media - Wrap only ever touches an ejectable card") << c.name;
  }
  EXPECT_TRUE(tools_->calls.empty()) << "nothing may run for a drive that is refused";

  // The last row left card_ with passing facts, and wrap() asks for card_'s own path, so the drive
  // is accepted and the missing device is what stops it.
  env_.partition_device = [](const std::filesystem::path&) { return std::optional<std::string>(); };
  EXPECT_EQ(wrap().error().text(), "could not find the disk device for this card");
}

// The partition's own check (the system's disk, a mounted card to unwrap)
// answers before anything is unmounted or the password prompt opens.
TEST_F(ApplyFlipTest, ThePartitionCheckAnswersBeforeThePrompt) {
  partition_answer_ = velk::Error::invalid_input("refusing: /dev/sdb1 is on the disk that holds the system");
  EXPECT_EQ(wrap().error().text(), "refusing: /dev/sdb1 is on the disk that holds the system");
  EXPECT_EQ(reverse_fake_format_by_handle("/dev/sdb1", env_).error().text(),
            "refusing: /dev/sdb1 is on the disk that holds the system");
  // A wrap accepts a mounted partition because it unmounts the card itself later; an unwrap has no
  // unmount step and does not accept one.
  EXPECT_EQ(checked_, (std::vector<std::string>{"/dev/sdb1 (mounted)", "/dev/sdb1"}));
  EXPECT_TRUE(tools_->calls.empty());
}

TEST_F(ApplyFlipTest, SuccessRunsTheWorkerAndLeavesTheCardUnmounted) {
  ASSERT_TRUE(wrap(true).ok());
  // The whole list is compared, so a mount after the worker would fail the test too.
  const std::vector<std::vector<std::string>> expected = {
      udisks("unmount", "/dev/sdb1"),
      udisks("unmount", "/dev/sdb2"),
      {"pkexec", "/opt/velk dir/velk's", "--wrap-device-nb", "/dev/sdb1", "31914983424"},
  };
  EXPECT_EQ(tools_->calls, expected);
}

TEST_F(ApplyFlipTest, FailuresAfterTheUnmountMountTheCardAgain) {
  struct Case {
    const char* name;
    // Handed out in call order: two unmounts, then the worker. A worker status of 126 is reported
    // as a cancelled prompt, while 1 and 127 share the permission sentence, with the tool's text
    // appended as it came, newline included.
    std::vector<velk::Result<ToolOutput>> answers;
    std::string sentence;
    // Only what was really unmounted is mounted again: one partition when the second unmount
    // fails, none when the first could not run.
    std::vector<std::string> remounted;
  } cases[] = {
      {"second unmount refused", {exited(0), exited(1, "target is busy")},
       "could not unmount the card - close anything using it and try again", {"/dev/sdb1"}},
      {"udisksctl missing", {velk::Error::from_errno(ENOENT)}, "could not run udisksctl: No such file or directory", {}},
      {"prompt dismissed", {exited(0), exited(0), exited(126)}, "Wrap was cancelled - the card has not been changed.",
       {"/dev/sdb1", "/dev/sdb2"}},
      {"worker refused", {exited(0), exited(0), exited(1, "refusing: /dev/sdb1 is not a partition of a disk\n")},
       "Wrap could not get permission to change the card. refusing: /dev/sdb1 is not a partition of a disk\n",
       {"/dev/sdb1", "/dev/sdb2"}},
      {"not authorised", {exited(0), exited(0), exited(127, "Error executing command as another user: Not authorized\n")},
       "Wrap could not get permission to change the card. Error executing command as another user: Not authorized\n",
       {"/dev/sdb1", "/dev/sdb2"}},
      {"pkexec missing", {exited(0), exited(0), velk::Error::from_errno(ENOENT)},
       "could not ask for permission: No such file or directory", {"/dev/sdb1", "/dev/sdb2"}},
  };
  for (auto& c : cases) {
    tools_->calls.clear();
    tools_->answers.assign(c.answers.begin(), c.answers.end());
    velk::Status s = wrap();
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_EQ(s.error().text(), c.sentence) << c.name;
    std::vector<std::vector<std::string>> mounts;
    for (const auto& call : tools_->calls) {
      if (call[1] == "mount") mounts.push_back(call);
    }
    std::vector<std::vector<std::string>> expected;
    for (const auto& dev : c.remounted) expected.push_back(udisks("mount", dev.c_str()));
    EXPECT_EQ(mounts, expected) << c.name;
  }

  tools_->calls.clear();
  tools_->answers.clear();
  // The program's own path is looked up after the unmounts, so failing here must still mount both
  // partitions again.
  env_.own_executable = [] { return velk::Result<std::string>(velk::Error::from_errno(ENOENT)); };
  EXPECT_EQ(wrap().error().text(), "could not locate Velk: No such file or directory");
  EXPECT_EQ(tools_->calls.back(), udisks("mount", "/dev/sdb2"));
}

TEST_F(ApplyFlipTest, UnwrapByHandleRemountsOnlyAfterSuccess) {
  ASSERT_TRUE(reverse_fake_format_by_handle("/dev/sdb1", env_).ok());
  const std::vector<std::vector<std::string>> expected = {
      {"pkexec", "/opt/velk dir/velk's", "--unwrap-device", "/dev/sdb1", "31914983424"},
      udisks("mount", "/dev/sdb1"),
  };
  EXPECT_EQ(tools_->calls, expected);

  tools_->calls.clear();
  tools_->answers = {exited(126)};
  EXPECT_EQ(reverse_fake_format_by_handle("/dev/sdb1", env_).error().text(),
            "Unwrap was cancelled - the card is still wrapped.");
  tools_->answers = {exited(1, "refusing to unwrap: ...")};
  EXPECT_EQ(reverse_fake_format_by_handle("/dev/sdb1", env_).error().text(),
            "Unwrap could not get permission to change the card. refusing to unwrap: ...");
  // The calls were not cleared between the two failures, so two means one pkexec call each and no
  // mount.
  EXPECT_EQ(tools_->calls.size(), 2u) << "a card still wrapped is not mounted";

  tools_->calls.clear();
  // A mount path is not accepted as a handle, even though partition_device would answer for it.
  EXPECT_EQ(reverse_fake_format_by_handle("/media/alice/EOS_DIGITAL", env_).error().text(),
            "could not find the disk device for this card");
  EXPECT_TRUE(tools_->calls.empty());
}

TEST(ShellQuote, QuotesForTheShellThenForAnAppleScriptString) {
  EXPECT_EQ(shell_quote("/dev/sdb1"), "'/dev/sdb1'");
  // The shell step gives 'it'\''s'; the AppleScript step then doubles the backslash, giving
  // 'it'\\''s'.
  EXPECT_EQ(shell_quote("it's"), "'it'\\\\''s'");
  // Double quotes need nothing inside the shell's single quotes, but each gets a backslash for
  // AppleScript.
  EXPECT_EQ(shell_quote("a \"b\""), "'a \\\"b\\\"'");
}

}  // namespace
}  // namespace offload_core::fake_format
