// A drive for tests that can be told to stop answering: a FUSE file system
// served by a process of its own (velk-fuse-drive) that passes every call
// through to a folder, and holds the calls of a chosen kind on a chosen path
// until released - as a card reader or a network share that hangs inside the
// kernel. Held calls are not the test program's threads, so counting the
// program's threads counts only what the code under test started.
//
// Needs root and /dev/fuse; why_not() says why the drive could not be made.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace velk::test {

class FuseDrive {
 public:
  // Serves `backing` (created when missing) at `mount_point` (created) with
  // the mount table's type `type` ("fuse" for a local drive, "fuse.sshfs" for
  // a network share) and source `source` (a unique name by default).
  FuseDrive(std::filesystem::path backing, std::filesystem::path mount_point, const std::string& type = "fuse",
            const std::string& source = "");
  // A drive that answers nothing at all: every call on it is held.
  static FuseDrive silent(const std::filesystem::path& backing, const std::filesystem::path& mount_point,
                          const std::string& type = "fuse");
  // Every held call fails, the mount is detached and its folder removed.
  ~FuseDrive();
  FuseDrive(FuseDrive&& other) noexcept;
  FuseDrive& operator=(FuseDrive&&) = delete;
  FuseDrive(const FuseDrive&) = delete;
  FuseDrive& operator=(const FuseDrive&) = delete;

  // Empty when mounted, else why not.
  const std::string& why_not() const { return why_not_; }
  const std::filesystem::path& path() const { return mount_point_; }
  const std::filesystem::path& backing() const { return backing_; }

  // From now on, calls `op` on `path` wait until released. `op` is one of
  // getattr (also lookups, access and time setting), open, read, write,
  // create (also mknod, symlink, link), fsync, readdir, mkdir, rename,
  // unlink, statfs, or any; `path` is relative to the mount: "" its root,
  // "*" every path, "*/NAME" every path whose last part is NAME.
  void hang(const std::string& op, const std::string& path);
  // How many calls are held now.
  int waiting();
  // Waits (up to `limit`) until at least `n` calls are held.
  bool wait_until_held(int n, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Every rule goes; held calls go on.
  void release();
  // Held and later calls fail at once (ENOTCONN), as on a drive whose
  // connection broke.
  void fail();

 private:
  FuseDrive() = default;
  std::string ask(const std::string& command);
  void stop();

  std::filesystem::path backing_;
  std::filesystem::path mount_point_;
  std::string why_not_;
  pid_t server_ = -1;
  int to_server_ = -1;
  int from_server_ = -1;
};

}  // namespace velk::test
