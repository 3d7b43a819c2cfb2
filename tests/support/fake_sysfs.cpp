/*
 * Imitates the kernel's block device tree with plain folders, small text files and symlinks. Each
 * public add call picks a folder and hands it to add_device, which fills in the common part and
 * records the folder in dirs_. Partitions and holders find their parents in that map, so a disk
 * must be added before anything built on it.
 */
#include "support/fake_sysfs.h"

#include "support/scratch.h"

namespace velk::test {

namespace fs = std::filesystem;

FakeSysfs::FakeSysfs(fs::path root) : root_(std::move(root)) {
  fs::create_directories(root_ / "dev" / "block");
}

void FakeSysfs::add_device(const std::string& name, platform::DeviceNumber dev,
                           const fs::path& dir) {
  fs::create_directories(dir / "slaves");
  write_file(dir / "dev", platform::device_text(dev) + "\n");
  // Throws if the link exists, so each device number can be added only once.
  fs::create_symlink(dir, root_ / "dev" / "block" / platform::device_text(dev));
  dirs_[name] = dir;
}

void FakeSysfs::add_disk(const std::string& name, platform::DeviceNumber dev) {
  add_device(name, dev, root_ / "devices" / "pci0000:00" / "block" / name);
}

void FakeSysfs::add_partition(const std::string& disk, const std::string& name,
                              platform::DeviceNumber dev) {
  // at() throws std::out_of_range for a disk not added yet.
  fs::path dir = dirs_.at(disk) / name;
  add_device(name, dev, dir);
  write_file(dir / "partition", "1\n");
}

void FakeSysfs::add_holder(const std::string& name, platform::DeviceNumber dev,
                           const std::vector<std::string>& slaves) {
  fs::path dir = root_ / "devices" / "virtual" / "block" / name;
  add_device(name, dev, dir);
  for (const auto& s : slaves) fs::create_symlink(dirs_.at(s), dir / "slaves" / s);
}

void FakeSysfs::add_loop(const std::string& name, platform::DeviceNumber dev,
                         const std::string& backing_file) {
  fs::path dir = root_ / "devices" / "virtual" / "block" / name;
  add_device(name, dev, dir);
  write_file(dir / "loop" / "backing_file", backing_file + "\n");
}

}  // namespace velk::test
