/*
 * Decides whether a mount point belongs to a removable disk, wherever it is mounted, using a fake
 * sysfs and a fake mount table. add_disk builds a disk with one partition, and the test then
 * writes mount lines whose device numbers match those partitions. The disks must differ in their
 * major number, since it names the links under dev/block.
 */
#include "platform/drives/removable_mount.h"

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace velk::platform {
namespace {

namespace fs = std::filesystem;

// A disk at `device_path` below sys/devices, with one partition, in a fake sysfs.
void add_disk(const fs::path& sys, const std::string& device_path, const std::string& disk, const std::string& dev,
              bool removable) {
  // The real folder lies under devices, and its path tells how the disk is attached; the links
  // made below lead to it by name and by number. With dev "8" the disk is 8:0 and its partition
  // 8:1.
  const fs::path dir = sys / "devices" / device_path / "block" / disk;
  test::write_file(dir / "dev", dev + ":0\n");
  test::write_file(dir / "removable", removable ? "1\n" : "0\n");
  test::write_file(dir / (disk + "1") / "dev", dev + ":1\n");
  test::write_file(dir / (disk + "1") / "partition", "1\n");
  fs::create_directories(sys / "block");
  fs::create_directories(sys / "dev" / "block");
  fs::create_symlink(dir, sys / "block" / disk);
  fs::create_symlink(dir, sys / "dev" / "block" / (dev + ":0"));
  fs::create_symlink(dir / (disk + "1"), sys / "dev" / "block" / (dev + ":1"));
}

TEST(RemovableMount, MountPointsOfRemovableDisksWhereverTheyAre) {
  test::ScratchDir dir;
  DriveRoots roots{dir / "sys", dir / "udev", dir / "dev", dir / "proc"};
  add_disk(roots.sys, "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0", "sdb", "8", true);
  add_disk(roots.sys, "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", "sda", "9", false);
  // The loop device has its removable flag set to 1 and must still be refused, so the flag alone
  // does not decide.
  add_disk(roots.sys, "virtual", "loop3", "7", true);
  // /srv/covered is mounted twice: first from the removable 8:1, then from the fixed 9:1. The
  // later mount hides the earlier one, so the answer is false.
  test::write_file(roots.proc / "self/mountinfo",
                   "28 1 9:1 / / rw - ext4 /dev/sda1 rw\n"
                   "40 28 8:1 / /srv/card rw - exfat /dev/sdb1 rw\n"
                   "41 28 7:1 / /srv/image rw - ext4 /dev/loop3p1 rw\n"
                   "42 28 0:50 / /srv/share rw - cifs //nas/share rw\n"
                   "43 28 8:1 / /srv/covered rw - exfat /dev/sdb1 rw\n"
                   "44 28 9:1 /x /srv/covered rw - ext4 /dev/sda1 rw\n");
  const std::pair<const char*, bool> cases[] = {
      {"/srv/card", true},      {"/srv/card/DCIM", false}, {"/srv/image", false}, {"/srv/share", false},
      {"/srv/covered", false},  {"/", false},              {"", false},
  };
  for (const auto& [mount_point, removable] : cases)
    EXPECT_EQ(is_removable_disk_mount_point(mount_point, roots), removable) << mount_point;
}

}  // namespace
}  // namespace velk::platform
