// A partitioned loop device with a FAT32 partition, for tests that need a
// real block device. Needs root and loop devices; `skip_reason()` says why
// it could not be made.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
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
    if (mounted_) velk::test::run_shell("umount '" + mount_point().string() + "' >/dev/null 2>&1");
    if (!disk_.empty()) velk::test::run_shell("losetup -d '" + disk_ + "' >/dev/null 2>&1");
  }
  LoopDisk(const LoopDisk&) = delete;
  LoopDisk& operator=(const LoopDisk&) = delete;

  const std::string& skip_reason() const { return reason_; }
  const std::string& partition() const { return partition_; }
  std::uint64_t partition_size() const { return 12 * 1024 * 1024 - 2048 * 512; }
  std::filesystem::path mount_point() const { return dir_ / "mnt"; }
  // Puts an ext4 file system on the partition (this kernel may lack vfat) and mounts it.
  bool format_ext4_and_mount() {
    std::filesystem::create_directories(mount_point());
    if (velk::test::run_shell("mkfs.ext4 -q -F '" + partition_ + "' >/dev/null 2>&1") != 0) return false;
    // Read-only, so the file system never rewrites its own superblock while a
    // test compares the partition's bytes.
    mounted_ = velk::test::run_shell("mount -o ro '" + partition_ + "' '" + mount_point().string() +
                                     "' >/dev/null 2>&1") == 0;
    return mounted_;
  }
  std::string contents() const { return velk::test::read_file(partition_); }

 private:
  velk::test::ScratchDir dir_;
  std::string disk_, partition_, reason_;
  bool mounted_ = false;
};

}  // namespace offload_core::fake_format::test
