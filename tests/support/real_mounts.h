// Real file systems for tests that need one of their own: ext4 images on loop
// devices and tmpfs mounts. Needs root, loop devices and mount; each call says
// why it could not be done.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velk::test {

// Attaches and mounts; undoes all of it, in reverse, when it goes away.
class RealMounts {
 public:
  RealMounts() = default;
  ~RealMounts();
  RealMounts(const RealMounts&) = delete;
  RealMounts& operator=(const RealMounts&) = delete;

  // Why real mounts cannot be made here at all (not root, no loop devices);
  // empty when they can.
  static std::string unavailable();

  // An 8 MiB ext4 image file attached to a loop device and mounted at `at`
  // (created as needed); empty text on success, else why it could not be done.
  std::string mount_ext4_image(const std::filesystem::path& image, const std::filesystem::path& at);
  std::string mount_tmpfs(const std::filesystem::path& at);

 private:
  std::string mount(const std::string& command, const std::filesystem::path& at);
  std::vector<std::filesystem::path> mounts_;
  std::vector<std::string> loops_;
};

}  // namespace velk::test
