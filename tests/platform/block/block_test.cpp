/*
 * Checks how a mount or device number is traced to the hardware and the file system behind it.
 * Device numbers are parsed from kernel text, then looked up in a fake sysfs tree, where
 * partitions lead to their disk and stacked devices lead down through their slaves until disks or
 * loop devices are reached. UUID lookups use the same numbers against a fake udev database and
 * by-uuid links. The superblock probe instead works on real image files made with mkfs.
 */
#include <gtest/gtest.h>

#include "platform/block/device_number.h"
#include "platform/block/filesystem_uuid.h"
#include "platform/block/physical_disks.h"
#include "support/fake_sysfs.h"
#include "support/scratch.h"

namespace velk::platform {
namespace {

namespace fs = std::filesystem;
using Disks = std::vector<std::string>;

// A trailing newline is accepted, but both numbers must be present, unsigned and free of trailing
// characters.
TEST(DeviceNumber, ParsesKernelText) {
  EXPECT_EQ(parse_device_text("8:17\n"), (DeviceNumber{8, 17}));
  EXPECT_EQ(parse_device_text("259:3"), (DeviceNumber{259, 3}));
  for (const char* bad : {"", "8", "8:", ":1", "a:b", "8:1x", "-1:2"}) {
    EXPECT_FALSE(parse_device_text(bad).has_value()) << bad;
  }
  EXPECT_EQ(device_text({254, 0}), "254:0");
}

// A usable device number on the mount is enough by itself, as the first entry has no source.
// Otherwise the source must name an existing block device: "tmpfs" is no device path, and
// /dev/null is a character device.
TEST(DeviceNumber, MountsWithoutABlockDevice) {
  MountEntry disk;
  disk.dev_major = 8;
  disk.dev_minor = 2;
  EXPECT_EQ(block_device_of_mount(disk), (DeviceNumber{8, 2}));
  MountEntry tmpfs;
  tmpfs.source = "tmpfs";
  EXPECT_FALSE(block_device_of_mount(tmpfs).has_value());
  MountEntry gone;  // anonymous number, and the named node does not exist
  gone.source = "/dev/no-such-device";
  EXPECT_FALSE(block_device_of_mount(gone).has_value());
  MountEntry not_block;  // a /dev path that is no block device
  not_block.source = "/dev/null";
  EXPECT_FALSE(block_device_of_mount(not_block).has_value());
}

class PhysicalDisksTest : public ::testing::Test {
 protected:
  // Lower devices are added before the holders that name them. The tallest stack is dm-1, which
  // rests on md0 (sdc1 and sda2) and dm-0 (sdb1), and so reaches three disks. The other stack,
  // dm-2 on loop0p1, ends in an image file and reaches no disk.
  PhysicalDisksTest() : sys(dir / "sys") {
    sys.add_disk("sda", {8, 0});
    sys.add_partition("sda", "sda1", {8, 1});
    sys.add_partition("sda", "sda2", {8, 2});
    sys.add_disk("sdb", {8, 16});
    sys.add_partition("sdb", "sdb1", {8, 17});
    sys.add_disk("sdc", {8, 32});
    sys.add_partition("sdc", "sdc1", {8, 33});
    sys.add_disk("nvme0n1", {259, 0});
    sys.add_partition("nvme0n1", "nvme0n1p2", {259, 2});
    sys.add_holder("dm-0", {253, 0}, {"sdb1"});          // LUKS on sdb1
    sys.add_holder("md0", {9, 0}, {"sdc1", "sda2"});     // mirror over two disks
    sys.add_holder("dm-1", {253, 1}, {"md0", "dm-0"});   // LVM across both
    sys.add_loop("loop0", {7, 0}, "/media/a/card.img");
    sys.add_partition("loop0", "loop0p1", {259, 9});
    sys.add_loop("loop1", {7, 1}, "/home/u/old.img (deleted)");
    sys.add_holder("dm-2", {253, 2}, {"loop0p1"});        // LUKS inside a disk image
  }
  // dir must be declared before sys, because members are built in declaration order and sys takes
  // a path inside dir.
  test::ScratchDir dir;
  test::FakeSysfs sys;
};

// The disk comes from the sysfs tree, not from arithmetic on the number or name: a whole disk
// gives itself, and a number absent from the tree gives nothing.
TEST_F(PhysicalDisksTest, WholeDiskOfPartitions) {
  EXPECT_EQ(whole_disk_of(sys.root(), {8, 1}), "sda");
  EXPECT_EQ(whole_disk_of(sys.root(), {8, 2}), "sda");
  EXPECT_EQ(whole_disk_of(sys.root(), {8, 0}), "sda");
  EXPECT_EQ(whole_disk_of(sys.root(), {259, 2}), "nvme0n1");
  EXPECT_EQ(kernel_name_of(sys.root(), {259, 2}), "nvme0n1p2");
  EXPECT_FALSE(whole_disk_of(sys.root(), {8, 99}).has_value());
}

// Tracing 253:1: md0 leads to sdc1 and sda2, hence sdc and sda, and dm-0 leads to sdb1, hence sdb.
// The disks are expected in name order, not in the order the slaves were added, since the vectors
// are compared element by element.
TEST_F(PhysicalDisksTest, FollowsStacksToTheBottom) {
  struct Case {
    DeviceNumber dev;
    Disks disks;
  } cases[] = {
      {{8, 1}, {"sda"}},
      {{8, 17}, {"sdb"}},
      {{253, 0}, {"sdb"}},                // LUKS on sdb1 is sdb
      {{9, 0}, {"sda", "sdc"}},
      {{253, 1}, {"sda", "sdb", "sdc"}},  // LVM over md and LUKS, each disk once
  };
  for (const auto& c : cases) {
    auto s = physical_storage_of(sys.root(), c.dev);
    ASSERT_TRUE(s.has_value()) << device_text(c.dev);
    EXPECT_EQ(s->disks, c.disks) << device_text(c.dev);
    EXPECT_TRUE(s->loops.empty());
  }
  // An unknown device gives no value at all, which differs from a known device with an empty disk
  // list.
  EXPECT_FALSE(physical_storage_of(sys.root(), {1, 1}).has_value());
}

// The walk goes from dm-2 to loop0p1 to loop0 and stops there. The backing file is reported as a
// loop, leaving it to the caller to find the disk that holds that file.
TEST_F(PhysicalDisksTest, LoopDevicesReportTheirBackingFile) {
  auto s = physical_storage_of(sys.root(), {253, 2});
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->disks.empty());
  ASSERT_EQ(s->loops.size(), 1u);
  EXPECT_EQ(s->loops[0].loop_name, "loop0");
  EXPECT_EQ(s->loops[0].backing_file, "/media/a/card.img");
  EXPECT_FALSE(s->loops[0].backing_deleted);

  auto gone = physical_storage_of(sys.root(), {7, 1});
  ASSERT_TRUE(gone.has_value());
  ASSERT_EQ(gone->loops.size(), 1u);
  // The kernel's " (deleted)" suffix is cut from the path and kept as a flag, so the path can be
  // used as it stands.
  EXPECT_EQ(gone->loops[0].backing_file, "/home/u/old.img");
  EXPECT_TRUE(gone->loops[0].backing_deleted);
}

TEST_F(PhysicalDisksTest, ACycleOfSlavesEndsTheWalk) {
  // A holder that lists itself must not recurse for ever.
  sys.add_holder("dm-9", {253, 9}, {});
  // dev/block/253:9 is resolved first so that the link points at the device's own folder, placing
  // dm-9 among its own slaves. The walk must still return a value, with no disks in it.
  fs::create_symlink(fs::canonical(sys.root() / "dev/block/253:9"),
                     fs::canonical(sys.root() / "dev/block/253:9") / "slaves" / "dm-9");
  auto s = physical_storage_of(sys.root(), {253, 9});
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->disks.empty());
}

TEST(LoopBackingDevice, NoneWithoutTheDevice) {
  test::ScratchDir dir;
  EXPECT_FALSE(loop_backing_device(dir.path(), "loop0").has_value());
  EXPECT_FALSE(loop_backing_device("/dev", "../null").has_value());
}

}  // namespace
}  // namespace velk::platform

namespace velk::platform {
namespace {

// sdb1 has two conflicting answers, 1234-ABCD in udev and FFFF-0000 as a link, and udev must win.
// sdb2 has no udev record, so its link name is used, with \x20 decoded to a space.
TEST(FilesystemUuid, UdevDatabaseFirstThenByUuidLinks) {
  test::ScratchDir dir;
  test::FakeSysfs sys(dir / "sys");
  sys.add_disk("sdb", {8, 16});
  sys.add_partition("sdb", "sdb1", {8, 17});
  sys.add_partition("sdb", "sdb2", {8, 18});
  test::write_file(dir / "udev" / "b8:17",
                   "S:disk/by-uuid/1234-ABCD\nE:ID_FS_TYPE=exfat\nE:ID_FS_UUID=1234-ABCD\n");
  fs::create_directories(dir / "dev" / "disk" / "by-uuid");
  // No dev/sdb1 node is created, so these links dangle and must be matched by the name they point
  // to.
  fs::create_symlink("../../sdb1", dir / "dev" / "disk" / "by-uuid" / "FFFF-0000");
  fs::create_symlink("../../sdb2", dir / "dev" / "disk" / "by-uuid" / "odd\\x20name");
  FilesystemUuidRoots roots{dir / "sys", dir / "udev", dir / "dev"};

  EXPECT_EQ(filesystem_uuid_text({8, 17}, roots), "1234-ABCD");
  EXPECT_EQ(filesystem_uuid_text({8, 18}, roots), "odd name");
  // sdb exists but has neither a record nor a link, while 8:99 is not in sysfs; both give no UUID.
  EXPECT_FALSE(filesystem_uuid_text({8, 16}, roots).has_value());
  EXPECT_FALSE(filesystem_uuid_text({8, 99}, roots).has_value());
}

// libblkid reads the superblock of an image file as it would a device node.
TEST(FilesystemUuid, SuperblockProbeOfImages) {
  test::ScratchDir dir;
  std::string d = dir.path().string();
  if (test::run_shell("command -v mkfs.vfat >/dev/null && command -v mkfs.ext4 >/dev/null") != 0) {
    GTEST_SKIP() << "mkfs.vfat or mkfs.ext4 is not installed";
  }
  // The volume id is fixed so that the probe's text is known: 1234ABCD comes back as 1234-ABCD.
  // The single quotes keep a scratch path with spaces in one piece.
  ASSERT_EQ(test::run_shell("truncate -s 4M '" + d + "/fat.img' && mkfs.vfat -i 1234ABCD '" + d +
                            "/fat.img' >/dev/null 2>&1"),
            0);
  // -F makes mkfs.ext4 accept a regular file instead of a block device.
  ASSERT_EQ(test::run_shell("truncate -s 4M '" + d + "/ext.img' && mkfs.ext4 -q -F -U "
                            "00112233-4455-6677-8899-aabbccddeeff '" + d + "/ext.img' 2>&1"),
            0);
  EXPECT_EQ(uuid_from_superblock(dir / "fat.img"), "1234-ABCD");
  EXPECT_EQ(uuid_from_superblock(dir / "ext.img"), "00112233-4455-6677-8899-aabbccddeeff");
  // 64 KiB of zeros hold no file system signature, so the probe finds nothing, and a file that
  // does not exist gives the same empty result.
  test::write_file(dir / "blank.img", std::string(65536, '\0'));
  EXPECT_FALSE(uuid_from_superblock(dir / "blank.img").has_value());
  EXPECT_FALSE(uuid_from_superblock(dir / "missing.img").has_value());
}

}  // namespace
}  // namespace velk::platform
