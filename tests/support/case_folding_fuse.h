// A small FUSE file system for tests that shows a folder the way a drive that
// folds letter case does: every name is looked up without regard to ASCII
// case, so "case.JPG" opens, replaces or renames onto "Case.JPG" when that is
// there, and a folder lists one name for both. Inode numbers are the FUSE
// library's own, given per name looked up, so two names of one file show two
// numbers (as on some FUSE file systems that fold case). Served by threads
// of the test process; needs root and /dev/fuse, skip_reason() says why it
// could not be mounted.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

struct fuse;

namespace velk::test {

class CaseFoldingFuse {
 public:
  // Shows `backing` (an existing folder) at `mount_point`, creating the latter.
  CaseFoldingFuse(std::filesystem::path backing, std::filesystem::path mount_point);
  ~CaseFoldingFuse();
  CaseFoldingFuse(const CaseFoldingFuse&) = delete;
  CaseFoldingFuse& operator=(const CaseFoldingFuse&) = delete;

  const std::string& skip_reason() const { return reason_; }
  const std::filesystem::path& path() const { return mount_point_; }
  const std::filesystem::path& backing() const { return backing_; }

 private:
  std::filesystem::path backing_;
  std::filesystem::path mount_point_;
  std::string reason_;
  struct fuse* fuse_ = nullptr;
  dev_t device_ = 0;
  std::thread loop_;
  std::atomic<bool> loop_ended_{false};
};

}  // namespace velk::test
