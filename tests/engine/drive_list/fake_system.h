// A fake /proc, /sys and udev database for drive-list tests.
#pragma once

#include <filesystem>
#include <string>

#include "engine/volume/drive_list.h"
#include "support/scratch.h"

namespace offload_core::volume::test {

// Writes the small set of files the drive code reads into a scratch folder and hands out a
// DriveListEnv pointing there. Add disks and partitions first, then set the mount table using the
// same device numbers, since these numbers link the two.
class FakeSystem {
 public:
  FakeSystem() {
    std::filesystem::create_directories(root_ / "sys" / "block");
    std::filesystem::create_directories(root_ / "sys" / "dev" / "block");
    std::filesystem::create_directories(root_ / "udev");
    std::filesystem::create_directories(root_ / "dev");
    // Starts with an empty mount table, so the file exists even if a test never sets one.
    set_mountinfo("");
  }

  // Adds a whole disk at `device_path` (below sys/devices) with its attributes.
  void add_disk(const std::string& device_path, const std::string& name, const std::string& dev, bool removable,
                int diskseq = 1) {
    // Both links below lead to this one folder, so a disk found by name and one found by device
    // number show the same attributes. Adding a name or number twice throws, because the link
    // already exists.
    const auto dir = root_ / "sys" / "devices" / device_path / "block" / name;
    velk::test::write_file(dir / "dev", dev + "\n");
    velk::test::write_file(dir / "removable", removable ? "1\n" : "0\n");
    velk::test::write_file(dir / "diskseq", std::to_string(diskseq) + "\n");
    velk::test::write_file(dir / "size", "62333952\n");
    link(root_ / "sys" / "block" / name, dir);
    link(root_ / "sys" / "dev" / "block" / dev, dir);
  }
  void add_partition(const std::string& device_path, const std::string& disk, const std::string& name,
                     const std::string& dev, std::uint64_t sectors, const std::string& part_type = "") {
    // A partition's folder lies inside its disk's folder, so the disk can be found from the
    // parent. It is linked by number only, as sys/block lists whole disks.
    const auto dir = root_ / "sys" / "devices" / device_path / "block" / disk / name;
    velk::test::write_file(dir / "dev", dev + "\n");
    velk::test::write_file(dir / "partition", "1\n");
    velk::test::write_file(dir / "size", std::to_string(sectors) + "\n");
    link(root_ / "sys" / "dev" / "block" / dev, dir);
    if (!part_type.empty()) udev(dev, "E:ID_PART_ENTRY_TYPE=" + part_type + "\n");
  }
  // The udev database names a block device's file "b" plus its number, such as b8:17. A call
  // replaces the earlier text for that device, including a partition type set by add_partition.
  void udev(const std::string& dev, const std::string& lines) { velk::test::write_file(root_ / "udev" / ("b" + dev), lines); }
  void set_mountinfo(const std::string& text) { velk::test::write_file(root_ / "proc" / "self" / "mountinfo", text); }

  // Holds paths, not contents, so changes made later through set_mountinfo or udev are seen by an
  // env taken earlier. It is useful only while this object and its folder exist.
  DriveListEnv env() const {
    DriveListEnv e;
    e.volume.proc = root_ / "proc";
    e.volume.sys = root_ / "sys";
    e.volume.udev_data = root_ / "udev";
    e.volume.dev = root_ / "dev";
    // Set last, because roots() is taken from e and has to see the fake paths assigned above.
    e.read_facts = [roots = e.roots()](const std::string& disk) { return velk::platform::read_disk_facts(roots, disk); };
    return e;
  }

 private:
  static void link(const std::filesystem::path& at, const std::filesystem::path& target) {
    std::filesystem::create_directories(at.parent_path());
    // Links are relative, as in the real sysfs: sys/block/sdb points to ../devices/ followed by
    // the device path and block/sdb.
    std::filesystem::create_symlink(std::filesystem::relative(target, at.parent_path()), at);
  }
  // Must be declared before root_, which is initialised from it.
  velk::test::ScratchDir dir_;
  std::filesystem::path root_ = dir_.path();
};

}  // namespace offload_core::volume::test
