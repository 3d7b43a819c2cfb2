// A partitioned loop device with a FAT32 partition, for tests that need a
// real block device. Needs root and loop devices; `skip_reason()` says why
// it could not be made.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "support/scratch.h"

namespace offload_core::fake_format::test {

class LoopDisk {
 public:
  LoopDisk() {
    using velk::test::run_shell;
    const std::string image = (dir_ / "disk.img").string();
    if (run_shell("truncate -s 12M '" + image + "' && printf 'start=2048, type=c\\n' | sfdisk -q '" + image +
                  "' >/dev/null 2>&1") != 0) {
      reason_ = "sfdisk could not partition an image file";
      return;
    }
    std::string out;
    if (run_shell("losetup -f --show -P '" + image + "' 2>/dev/null", &out) != 0 || out.empty()) {
      reason_ = "no loop device could be set up (needs root and /dev/loop-control)";
      return;
    }
    disk_ = out.substr(0, out.find('\n'));
    partition_ = disk_ + "p1";
    run_shell("partx -a '" + disk_ + "' >/dev/null 2>&1");
    for (int i = 0; i < 40 && !std::filesystem::exists(partition_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!std::filesystem::exists(partition_)) {
      reason_ = "the loop device's partition did not appear in /dev";
      return;
    }
    if (run_shell("mkfs.vfat -F 32 '" + partition_ + "' >/dev/null 2>&1") != 0) {
      reason_ = "mkfs.vfat failed on the loop partition";
      return;
    }
  }
  ~LoopDisk() {
    unmount();
    std::error_code ec;
    if (mount_point_ != dir_ / "mnt") std::filesystem::remove(mount_point_, ec);  // only while empty
    if (!disk_.empty()) velk::test::run_shell("losetup -d '" + disk_ + "' >/dev/null 2>&1");
  }
  LoopDisk(const LoopDisk&) = delete;
  LoopDisk& operator=(const LoopDisk&) = delete;

  const std::string& skip_reason() const { return reason_; }
  const std::string& partition() const { return partition_; }
  std::uint64_t partition_size() const { return 12 * 1024 * 1024 - 2048 * 512; }
  std::filesystem::path mount_point() const { return mount_point_; }
  // Puts an ext4 file system on the partition (this kernel may lack vfat) and
  // mounts it, in the scratch folder or at `at` (made here, and removed again
  // with the disk while it is empty).
  bool format_ext4_and_mount() { return format_ext4_and_mount(dir_ / "mnt"); }
  bool format_ext4_and_mount(const std::filesystem::path& at) {
    mount_point_ = at;
    std::filesystem::create_directories(mount_point());
    if (velk::test::run_shell("mkfs.ext4 -q -F '" + partition_ + "' >/dev/null 2>&1") != 0) return false;
    return mount();
  }
  // Mounts the ext4 file system again after unmount(). Read-only, so the file
  // system never rewrites its own superblock while a test compares the
  // partition's bytes; the type is named, since a test may have written
  // another file system's marks into ext4's unused boot block.
  bool mount() {
    mounted_ = velk::test::run_shell("mount -t ext4 -o ro '" + partition_ + "' '" + mount_point().string() +
                                     "' >/dev/null 2>&1") == 0;
    return mounted_;
  }
  // The kernel may refuse writes to a mounted partition: unmount to change it.
  void unmount() {
    if (mounted_) velk::test::run_shell("umount '" + mount_point().string() + "' >/dev/null 2>&1");
    mounted_ = false;
  }
  std::string contents() const { return velk::test::read_file(partition_); }

 private:
  velk::test::ScratchDir dir_;
  std::filesystem::path mount_point_ = dir_ / "mnt";
  std::string disk_, partition_, reason_;
  bool mounted_ = false;
};

}  // namespace offload_core::fake_format::test
