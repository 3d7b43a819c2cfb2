// A FUSE mount that never answers: the kernel is told of the file system but
// no reply ever comes, so every call that reaches it waits, as on a drive or
// server hung inside the kernel. Going away detaches the mount and closes the
// connection, which ends every waiting call with an error. Needs root and
// /dev/fuse; skip_reason() says why it could not be made.
#pragma once

#include <filesystem>
#include <string>

namespace velk::test {

class HungFuseMount {
 public:
  // Mounts at `mount_point`, creating the folder.
  explicit HungFuseMount(std::filesystem::path mount_point);
  ~HungFuseMount();
  HungFuseMount(const HungFuseMount&) = delete;
  HungFuseMount& operator=(const HungFuseMount&) = delete;

  const std::string& skip_reason() const { return reason_; }
  const std::filesystem::path& path() const { return mount_point_; }

  // Detaches the mount and ends every call waiting on it.
  void release();

 private:
  std::filesystem::path mount_point_;
  std::string reason_;
  int fd_ = -1;
  bool mounted_ = false;
};

}  // namespace velk::test
