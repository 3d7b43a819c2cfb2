// A card with a volume serial of its own: a small ext4 file system in an
// image file, mounted through a loop device. A folder of the work disk may
// have no serial the program can read (the disk's superblock is not always
// readable), and the card's serial is what its earlier copies are known by.
#pragma once

#include <filesystem>
#include <string>

namespace velk::test {

class CardImage {
 public:
  // Builds the image beside `mount_point` ("<mount_point>.img") and mounts it
  // there. Needs root and loop devices.
  explicit CardImage(std::filesystem::path mount_point, int megabytes = 64);
  ~CardImage();
  CardImage(const CardImage&) = delete;
  CardImage& operator=(const CardImage&) = delete;

  // Empty when mounted, else why not.
  const std::string& why_not() const { return why_not_; }
  const std::filesystem::path& path() const { return mount_point_; }

 private:
  std::filesystem::path mount_point_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace velk::test
