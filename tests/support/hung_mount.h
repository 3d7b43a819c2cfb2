// A folder whose every file-system call hangs, as on a drive or a network
// share that stopped answering: a FUSE mount whose server never replies.
// Calls into it block until release() (or the object going away) breaks
// the connection; they then fail with ENOTCONN.
#pragma once

#include <filesystem>
#include <string>

namespace velk::test {

class HungMount {
 public:
  // Mounts at `where` (created when missing) with the file-system type
  // `type` as the mount table will show it ("fuse" for a local-looking
  // drive, "fuse.sshfs" for a network share).
  HungMount(std::filesystem::path where, const std::string& type);
  ~HungMount();
  HungMount(const HungMount&) = delete;
  HungMount& operator=(const HungMount&) = delete;

  // Empty when mounted, else why not (no /dev/fuse, no right to mount).
  const std::string& why_not() const { return why_not_; }
  // Lets every waiting and later call fail at once.
  void release();

 private:
  std::filesystem::path where_;
  int fd_ = -1;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace velk::test
