#include "support/hung_mount.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velk::test {

HungMount::HungMount(std::filesystem::path where, const std::string& type) : where_(std::move(where)) {
  std::error_code ec;
  std::filesystem::create_directories(where_, ec);
  fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd_ < 0) {
    why_not_ = std::string("cannot open /dev/fuse: ") + std::strerror(errno);
    return;
  }
  // The kernel holds every request until the server answers its first
  // message; this server never reads it, so nothing is ever answered.
  const std::string options = "fd=" + std::to_string(fd_) + ",rootmode=40000,user_id=0,group_id=0";
  if (::mount("velk-hung", where_.c_str(), type.c_str(), MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    why_not_ = std::string("cannot mount a FUSE folder here: ") + std::strerror(errno);
    release();
    return;
  }
  mounted_ = true;
}

void HungMount::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

HungMount::~HungMount() {
  release();
  if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
}

}  // namespace velk::test
