// A small sysfs block tree for tests, laid out as the kernel lays it out:
// dev/block/M:m links into devices/.../block/<disk>[/<partition>], with
// "partition" files, "slaves/" links and loop "backing_file"s.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/block/device_number.h"

namespace velk::test {

class FakeSysfs {
 public:
  // Builds the tree under `root` (which the caller owns and removes).
  explicit FakeSysfs(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }

  void add_disk(const std::string& name, platform::DeviceNumber dev);
  void add_partition(const std::string& disk, const std::string& name, platform::DeviceNumber dev);
  // A device built on others (device-mapper, md): `slaves` name disks or partitions.
  void add_holder(const std::string& name, platform::DeviceNumber dev,
                  const std::vector<std::string>& slaves);
  void add_loop(const std::string& name, platform::DeviceNumber dev, const std::string& backing_file);

 private:
  void add_device(const std::string& name, platform::DeviceNumber dev,
                  const std::filesystem::path& dir);
  std::filesystem::path root_;
  std::map<std::string, std::filesystem::path> dirs_;
};

}  // namespace velk::test
