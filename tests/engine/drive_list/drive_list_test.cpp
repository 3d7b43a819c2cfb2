/*
 * Runs list_drives against a fake mount table and device tree, and twice against the real machine.
 * The mount table supplies paths and device numbers, the device tree and read_facts supply the
 * hardware details, and HardwareCache keeps those details between calls. The fixture counts reads
 * of the facts, so the tests can check the caching as well as the resulting list. The live tests
 * skip themselves when the machine lacks what they need.
 */
#include "engine/volume/drive_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "fake_system.h"

namespace offload_core::volume {
namespace {

// Device paths below sys/devices. Four disks get USB paths of their own; the others sit on a card
// slot, on SATA, or under "virtual" for the loop device. The bus names expected later differ along
// with these paths.
constexpr const char* kUsbPath = "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0";
constexpr const char* kUsb2Path = "pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host7/target7:0:0/7:0:0:0";
constexpr const char* kUsb3Path = "pci0000:00/0000:00:14.0/usb2/2-3/2-3:1.0/host8/target8:0:0/8:0:0:0";
constexpr const char* kUsb4Path = "pci0000:00/0000:00:14.0/usb2/2-4/2-4:1.0/host9/target9:0:0/9:0:0:0";
constexpr const char* kSlotPath = "pci0000:00/0000:00:1c.0/0000:02:00.0/mmc_host/mmc0/mmc0:0001";
constexpr const char* kLoopPath = "virtual";
constexpr const char* kSataPath = "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";

class DriveListTest : public ::testing::Test {
 protected:
  // The removable attribute is what separates the USB disks: sdb, sdc and sde say 1 and are
  // expected as Sd, while sdd says 0 and is expected as Usb. The built-in slot also says 0, yet
  // its card must still come out as a removable Sd drive.
  void SetUp() override {
    sys_.add_disk(kUsbPath, "sdb", "8:16", true);  // SD card in a USB reader
    sys_.add_partition(kUsbPath, "sdb", "sdb1", "8:17", 1000);
    sys_.add_disk(kUsb2Path, "sdc", "8:32", true);  // USB stick that says it is removable
    sys_.add_partition(kUsb2Path, "sdc", "sdc1", "8:33", 1000);
    sys_.add_disk(kUsb3Path, "sdd", "8:48", false);  // USB disk
    sys_.add_partition(kUsb3Path, "sdd", "sdd1", "8:49", 1000);
    sys_.add_disk(kUsb4Path, "sde", "8:64", true);  // card mounted for every user, straight under /media
    sys_.add_partition(kUsb4Path, "sde", "sde1", "8:65", 1000);
    sys_.add_disk(kSlotPath, "mmcblk0", "179:0", false);  // built-in card slot
    sys_.add_partition(kSlotPath, "mmcblk0", "mmcblk0p1", "179:1", 1000);
    sys_.add_disk(kLoopPath, "loop3", "7:3", false);  // disk image
    sys_.add_disk(kSataPath, "sda", "8:0", false);    // internal drive
    sys_.add_partition(kSataPath, "sda", "sda2", "8:2", 1000);
    // The third field, such as 8:17, ties a mount to the disk or partition added above with that
    // number. Spaces are written as the octal escape \040, so "Untitled\0401" stands for "Untitled
    // 1". Three lines must not reach the list: "/", the tmpfs, and the second mount of 8:17 under
    // /home. The archive line mounts the subfolder /data of the same partition as "/".
    sys_.set_mountinfo(
        "28 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
        "40 28 8:17 / /media/alice/EOS_DIGITAL rw - vfat /dev/sdb1 rw\n"
        "41 28 8:33 / /media/alice/STICK rw - exfat /dev/sdc1 rw\n"
        "42 28 0:55 / /media/alice/footage rw - cifs //nas/footage rw\n"
        "43 28 8:49 / /run/media/alice/Untitled\\0401 rw - exfat /dev/sdd1 rw\n"
        "44 28 179:1 / /media/alice/SLOT rw - vfat /dev/mmcblk0p1 rw\n"
        "45 28 7:3 / /media/alice/IMAGE rw - ext4 /dev/loop3 rw\n"
        "46 28 8:2 /data /mnt/archive rw - ext4 /dev/sda2 rw\n"
        "47 28 0:60 / /media/alice/scratch rw - tmpfs tmpfs rw\n"
        "48 28 8:17 / /home/alice/elsewhere rw - vfat /dev/sdb1 rw\n"
        "49 28 8:65 / /media/SHARED rw - exfat /dev/sde1 rw\n");
    env_ = sys_.env();
    // Wraps the real reader to count its calls. The roots are copied into the lambda, so it keeps
    // reading the fake tree.
    env_.read_facts = [this, roots = env_.roots()](const std::string& disk) {
      ++facts_reads_;
      return velk::platform::read_disk_facts(roots, disk);
    };
  }

  test::FakeSystem sys_;
  DriveListEnv env_;
  HardwareCache cache_;
  int facts_reads_ = 0;
};

TEST_F(DriveListTest, KindsFlagsAndOrderFromTheMountTable) {
  // The SLOT and archive rows come first despite their later place in the mount table, because
  // both are internal. The slot card is removable but not ejectable, so neither flag can be
  // derived from the other.
  struct Expect {
    const char* path;
    const char* label;
    DriveKind kind;
    const char* bus;
    bool internal, removable, ejectable;
  } expected[] = {
      // Internal drives first, then the others in mount-table order.
      {"/media/alice/SLOT", "SLOT", DriveKind::Sd, "SD", true, true, false},
      {"/mnt/archive", "archive", DriveKind::Drive, "SATA", true, false, false},
      {"/media/alice/EOS_DIGITAL", "EOS_DIGITAL", DriveKind::Sd, "USB", false, true, true},
      {"/media/alice/STICK", "STICK", DriveKind::Sd, "USB", false, true, true},
      {"/media/alice/footage", "footage", DriveKind::Nas, "Network", false, false, false},
      {"/run/media/alice/Untitled 1", "Untitled 1", DriveKind::Usb, "USB", false, false, true},
      {"/media/alice/IMAGE", "IMAGE", DriveKind::Usb, "Disk image", false, false, true},
      {"/media/SHARED", "SHARED", DriveKind::Sd, "USB", false, true, true},
  };
  const auto drives = list_drives(env_, cache_);
  // Stops on a wrong count, since the loop below indexes expected by the position in drives.
  ASSERT_EQ(drives.size(), std::size(expected));
  for (std::size_t i = 0; i < drives.size(); ++i) {
    const auto& d = drives[i];
    const auto& e = expected[i];
    EXPECT_EQ(d.path, e.path) << i;
    EXPECT_EQ(d.label, e.label) << e.path;
    EXPECT_EQ(d.letter, e.label) << e.path;
    EXPECT_EQ(d.kind, e.kind) << e.path;
    EXPECT_EQ(d.bus, e.bus) << e.path;
    EXPECT_EQ(d.internal, e.internal) << e.path;
    EXPECT_EQ(d.removable, e.removable) << e.path;
    EXPECT_EQ(d.ejectable, e.ejectable) << e.path;
    EXPECT_EQ(d.facts_known, d.kind != DriveKind::Nas) << e.path;
  }
  // Eight drives are listed and one of them is the network share, which leaves seven disks with
  // one read each.
  EXPECT_EQ(facts_reads_, 7) << "a network share needs no hardware facts";
}

TEST_F(DriveListTest, FactsAreReadOnceAndAFailedReadIsTriedAgain) {
  (void)list_drives(env_, cache_);
  const int first = facts_reads_;
  (void)list_drives(env_, cache_);
  // Same cache and same disks, so the second call must be answered from the cache.
  EXPECT_EQ(facts_reads_, first) << "an unchanged tray reads no facts again";

  // A new disk under a reused name has a new sequence number.
  velk::test::write_file(env_.volume.sys / "block" / "sdb" / "diskseq", "9\n");
  (void)list_drives(env_, cache_);
  // Only sdb changed its sequence number, so exactly one of the seven disks is read again.
  EXPECT_EQ(facts_reads_, first + 1);

  int failed_reads = 0;
  // From here every read fails. A new, empty cache is needed as well, because cache_ already holds
  // good facts that would hide the failure.
  env_.read_facts = [&](const std::string&) {
    ++failed_reads;
    return std::optional<HardwareFacts>();
  };
  HardwareCache empty;
  auto drives = list_drives(env_, empty);
  const auto card = std::find_if(drives.begin(), drives.end(),
                                 [](const DriveInfo& d) { return d.path == "/media/alice/EOS_DIGITAL"; });
  ASSERT_NE(card, drives.end());
  // Without facts the card stays in the list, but falls back from Sd to Usb with an empty bus
  // name.
  EXPECT_FALSE(card->facts_known);
  EXPECT_TRUE(card->ejectable) << "the tray still offers Eject";
  EXPECT_EQ(card->kind, DriveKind::Usb);
  EXPECT_EQ(card->bus, "");
  (void)list_drives(env_, empty);
  // Seven disks tried in each of two calls make 14. A cached failure would have left the count at
  // 7.
  EXPECT_EQ(failed_reads, 14) << "nothing failed is remembered";
}

TEST_F(DriveListTest, HomeEntryComesFirstWithItsVolumeLabel) {
  velk::test::ScratchDir home;
  env_.home = home.path().string();
  // 8:2 is the partition mounted at "/" in the fake table, and its udev label becomes the name of
  // the home entry.
  sys_.udev("8:2", "E:ID_FS_LABEL=Studio\n");
  auto drives = list_drives(env_, cache_);
  ASSERT_FALSE(drives.empty());
  EXPECT_EQ(drives[0].path, home.path().string());
  EXPECT_EQ(drives[0].label, "Studio");
  EXPECT_EQ(drives[0].kind, DriveKind::Drive);
  EXPECT_TRUE(drives[0].internal);
  EXPECT_FALSE(drives[0].ejectable);
  EXPECT_EQ(drives[1].path, "/media/alice/SLOT");

  // With no label in the udev data, the home entry uses its fixed name.
  sys_.udev("8:2", "");
  EXPECT_EQ(list_drives(env_, cache_)[0].label, "This computer");

  // A home folder that does not exist gets no entry, so the list starts with the first internal
  // drive again.
  env_.home = (home.path() / "missing").string();
  EXPECT_EQ(list_drives(env_, cache_)[0].path, "/media/alice/SLOT");
}

TEST(DriveListLive, HomeEntryFirstWithRealSizes) {
  auto drives = list_drives();
  const char* home = std::getenv("HOME");
  // Nothing can be expected of the first entry when HOME is unset or is not a folder, so the test
  // is skipped.
  if (!home || !std::filesystem::is_directory(home)) GTEST_SKIP() << "HOME is not a folder here";
  ASSERT_FALSE(drives.empty());
  EXPECT_EQ(drives[0].path, home);
  EXPECT_GT(drives[0].total_bytes, 0u);
  // Sizes change from machine to machine, so only their relation is checked.
  EXPECT_LE(drives[0].free_bytes, drives[0].total_bytes);
}

TEST(DriveListBus, PlatformBusNamesAreShownAsTheTrayNamesThem) {
  // Platform names that differ from the tray's wording are replaced; "USB" passes through
  // unchanged.
  EXPECT_EQ(shown_bus_name("Disk Image"), "Disk image");
  EXPECT_EQ(shown_bus_name("Secure Digital"), "SD");
  EXPECT_EQ(shown_bus_name("USB"), "USB");
  EXPECT_STREQ(drive_kind_name(DriveKind::Nas), "nas");
}

}  // namespace
}  // namespace offload_core::volume

namespace offload_core::volume {
namespace {

TEST(DriveListLive, ALoopFileSystemUnderMediaIsADiskImage) {
  velk::test::ScratchDir dir;
  const std::string image = (dir / "disk.img").string();
  // The process id keeps test runs going on at the same time from sharing a mount point.
  const std::string mount_point = "/media/velk-test-" + std::to_string(::getpid()) + "/IMAGE";
  std::string loop;
  // The steps short-circuit: the loop device is requested only once the image has been made and
  // formatted, so skipping for a failed image leaves no device attached.
  if (velk::test::run_shell("truncate -s 8M '" + image + "' && mkfs.ext4 -q -F '" + image + "' >/dev/null 2>&1") != 0 ||
      velk::test::run_shell("losetup -f --show '" + image + "' 2>/dev/null", &loop) != 0 || loop.empty()) {
    GTEST_SKIP() << "no loop device could be set up here (needs root and /dev/loop-control)";
  }
  // losetup prints the device name with a line end, which would break the quoted commands below.
  // "/dev/loop5\n" becomes "/dev/loop5".
  loop = loop.substr(0, loop.find('\n'));
  std::filesystem::create_directories(mount_point);
  const bool mounted = velk::test::run_shell("mount '" + loop + "' '" + mount_point + "' >/dev/null 2>&1") == 0;
  std::vector<DriveInfo> drives;
  // The list has to be taken while the image is mounted; the checks then work on this copy after
  // the mount is gone.
  if (mounted) drives = list_drives();
  // Cleanup runs before the skip and the assertions, because either of them can leave the test
  // early. The order matters too: unmount, then detach the device, then remove the folders.
  if (mounted) velk::test::run_shell("umount '" + mount_point + "'");
  velk::test::run_shell("losetup -d '" + loop + "'");
  std::filesystem::remove_all(std::filesystem::path(mount_point).parent_path());
  if (!mounted) GTEST_SKIP() << "the loop device could not be mounted here";

  auto image_drive = std::find_if(drives.begin(), drives.end(), [&](const DriveInfo& d) { return d.path == mount_point; });
  ASSERT_NE(image_drive, drives.end());
  EXPECT_EQ(image_drive->bus, "Disk image");
  EXPECT_EQ(image_drive->label, "IMAGE");
  EXPECT_FALSE(image_drive->removable);
  EXPECT_TRUE(image_drive->facts_known);
  EXPECT_GT(image_drive->total_bytes, 0u);
}

}  // namespace
}  // namespace offload_core::volume
