#include "support/hung_fuse.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velk::test {

HungFuseMount::HungFuseMount(std::filesystem::path mount_point) : mount_point_(std::move(mount_point)) {
  std::error_code ec;
  std::filesystem::create_directories(mount_point_, ec);
  fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd_ < 0) {
    reason_ = std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
    return;
  }
  // The INIT request the kernel sends is never read, so the connection never
  // comes up and every request on it waits.
  const std::string options = "fd=" + std::to_string(fd_) + ",rootmode=40000,user_id=0,group_id=0";
  if (::mount("velk-hung", mount_point_.c_str(), "fuse.velkhung", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    reason_ = std::string("a FUSE file system cannot be mounted here (needs root): ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

void HungFuseMount::release() {
  if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
  mounted_ = false;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

HungFuseMount::~HungFuseMount() {
  release();
  std::error_code ec;
  std::filesystem::remove(mount_point_, ec);
}

}  // namespace velk::test
