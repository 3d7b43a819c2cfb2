/*
 * Checks two operations on fake disks: listing unmounted partitions of external disks and card
 * slots, and ejecting a mounted drive. Ejecting first decides whether the path may be ejected,
 * then unmounts the partition and powers off its disk through a tool runner. FakeToolRunner
 * records the commands and returns prepared answers, so nothing real is unmounted. The tests
 * compare complete command lines and error sentences.
 */
#include "engine/volume/eject.h"

#include <gtest/gtest.h>

#include "fake_system.h"
#include "support/fake_tool_runner.h"

namespace offload_core::volume {
namespace {

using velk::platform::ToolOutput;

constexpr const char* kReaderPath = "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0";
constexpr const char* kSataPath = "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
constexpr const char* kSlotPath = "pci0000:00/0000:00:1c.0/0000:02:00.0/mmc_host/mmc0/mmc0:0001";

using FakeTools = velk::test::FakeToolRunner;

class PartitionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A card reader with two partitions, one mounted; an internal disk with an
    // unmounted one; the computer's own card slot holding a card whose only
    // partition is not mounted (a wrapped card moved over from a reader).
    sys_.add_disk(kReaderPath, "sdb", "8:16", true);
    // Sizes are given in sectors of 512 bytes, so 62332928 sectors must be reported as 31914459136
    // bytes.
    sys_.add_partition(kReaderPath, "sdb", "sdb1", "8:17", 62332928, "0xc");
    sys_.add_partition(kReaderPath, "sdb", "sdb2", "8:18", 2048, "0x83");
    sys_.add_disk(kSataPath, "sda", "8:0", false);
    sys_.add_partition(kSataPath, "sda", "sda1", "8:1", 1000);
    sys_.add_partition(kSataPath, "sda", "sda2", "8:2", 1000);
    sys_.add_disk(kSlotPath, "mmcblk0", "179:0", false);
    sys_.add_partition(kSlotPath, "mmcblk0", "mmcblk0p1", "179:1", 4096, "0xc");
    mounts_ =
        "28 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
        "40 28 8:18 / /media/alice/CARD rw - ext4 /dev/sdb2 rw\n";
    sys_.set_mountinfo(mounts_);
    env_ = sys_.env();
    // Counts the reads, which is how the tests tell a cached answer from a fresh one.
    env_.read_facts = [this, roots = env_.roots()](const std::string& disk) {
      ++facts_reads_;
      return velk::platform::read_disk_facts(roots, disk);
    };
  }

  test::FakeSystem sys_;
  // Kept so that a test can append a line to the table without repeating it.
  std::string mounts_;
  DriveListEnv env_;
  int facts_reads_ = 0;
};

TEST_F(PartitionsTest, ListsOnlyTheUnmountedPartitionsOfExternalDisksAndCardSlots) {
  PartitionCache cache;
  // sdb2 is missing because it is mounted, and sda1 because its disk is internal, although it is
  // not mounted. The comparison includes the order, with the slot card before the reader.
  const std::vector<UnmountedPartition> expected = {{"mmcblk0p1", 4096ull * 512, "0xc"},
                                                    {"sdb1", 62332928ull * 512, "0xc"}};
  EXPECT_EQ(unmounted_external_partitions(env_, cache), expected);
  const int reads = facts_reads_;
  EXPECT_EQ(unmounted_external_partitions(env_, cache), expected);
  EXPECT_EQ(facts_reads_, reads) << "the cache answers while nothing changed";

  // Any mount anywhere, even an unrelated one, makes the next call compute afresh.
  sys_.set_mountinfo(mounts_ + "41 28 0:70 / /media/alice/share rw - cifs //nas/x rw\n");
  EXPECT_EQ(unmounted_external_partitions(env_, cache), expected);
  // The result is the same as before, so only the higher read count shows that the list was
  // computed again.
  EXPECT_GT(facts_reads_, reads);
}

TEST_F(PartitionsTest, EjectRefusesTheSystemAndUnlistedPathsWithoutRunningAnything) {
  FakeTools tools;
  HardwareCache cache;
  // statfs of fixture paths falls back to the real system; pass paths whose
  // mount record is the real "/" or that the fixture list does not show.
  EXPECT_EQ(eject("/", env_, cache, tools).error().text(), "refusing to eject the system volume");
  velk::test::ScratchDir elsewhere;
  const auto refused = eject(elsewhere.path(), env_, cache, tools);
  ASSERT_FALSE(refused.ok());
  // A refusal has to come before the first command, not after a failed attempt.
  EXPECT_TRUE(tools.calls.empty());
}

}  // namespace
}  // namespace offload_core::volume

namespace offload_core::volume {
namespace {

TEST_F(PartitionsTest, EjectUnmountsTheDiskAndPowersItOff) {
  // sda1 is not the root partition itself, but it shares the disk sda with "/". Powering off that
  // disk would take the system down, so the refusal goes by disk and not by partition.
  sys_.set_mountinfo(mounts_ + "41 28 8:1 / /mnt/scratch rw - ext4 /dev/sda1 rw\n");
  FakeTools tools;
  HardwareCache cache;
  EXPECT_EQ(eject_mount_point("/mnt/scratch", env_, cache, tools).error().text(), "refusing to eject the system volume");
  EXPECT_EQ(eject_mount_point("/media/alice/OTHER", env_, cache, tools).error().text(),
            "refusing to eject /media/alice/OTHER: it is not a drive the list shows as ejectable");
  // Both refusals must leave the runner untouched. This also means the command list compared below
  // starts out empty.
  EXPECT_TRUE(tools.calls.empty());

  ASSERT_TRUE(eject_mount_point("/media/alice/CARD", env_, cache, tools).ok());
  // The mounted partition sdb2 is unmounted first, then the whole disk sdb is powered off. The
  // unmounted sdb1 needs no command.
  const std::vector<std::vector<std::string>> expected = {
      {"udisksctl", "unmount", "-b", "/dev/sdb2", "--no-user-interaction"},
      {"udisksctl", "power-off", "-b", "/dev/sdb", "--no-user-interaction"},
  };
  EXPECT_EQ(tools.calls, expected);

  // The unmount itself fails here, and the tool's error output is trimmed and added to the
  // sentence.
  tools.answers = {ToolOutput{1, 0, false, "", "  Error unmounting /dev/sdb2: target is busy\n"}};
  EXPECT_EQ(eject_mount_point("/media/alice/CARD", env_, cache, tools).error().text(),
            "eject failed (the drive may be in use - close anything using it): Error unmounting /dev/sdb2: target is "
            "busy");
  // The answers are used in order: the unmount succeeds and the power-off fails. Its error output
  // is only whitespace, so the message comes from the standard output instead.
  tools.answers = {ToolOutput{0, 0, false, "", ""}, ToolOutput{1, 0, false, " only stdout \n", " \n"}};
  EXPECT_EQ(eject_mount_point("/media/alice/CARD", env_, cache, tools).error().text(),
            "eject failed (the drive may be in use - close anything using it): only stdout");
}

}  // namespace
}  // namespace offload_core::volume
