// A folder held open by its descriptor for as long as files are written into
// it. Everything below it is named from the folder itself - through path(),
// "/proc/self/fd/<n>", which the kernel resolves to this very folder - so a
// folder renamed above it, or a link put in the place of one, can no longer
// send a later file to another folder or another drive.
//
// Folders below a pinned folder are opened one level at a time without ever
// following a link and without leaving the pinned folder's file system: a
// link, or another drive mounted inside, stops the walk with an error that
// says so.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <filesystem>

#include "common/result.h"

namespace velk::platform {

class PinnedFolder {
 public:
  PinnedFolder() = default;
  PinnedFolder(PinnedFolder&& other) noexcept;
  PinnedFolder& operator=(PinnedFolder&& other) noexcept;
  PinnedFolder(const PinnedFolder&) = delete;
  PinnedFolder& operator=(const PinnedFolder&) = delete;
  ~PinnedFolder();

  // Opens the folder at `path`, following links on the way (the caller
  // chose this folder; what lies below it is what gets checked).
  static Result<PinnedFolder> open(const std::filesystem::path& path);

  // Opens the folder `below` (a relative path; "." parts are passed over) one
  // level at a time: a link where a folder is expected fails with ELOOP, a
  // file with ENOTDIR, a folder on another file system (a drive mounted
  // inside) with EXDEV, "..", or an absolute path, with EINVAL; the message
  // names the part that stopped the walk, relative to this folder, and
  // `stopped_at` (when given) is set to it. With `create`, missing levels
  // are made (mode 0777 before the umask); without it, a missing level fails
  // with ENOENT. An empty `below` opens this folder again.
  Result<PinnedFolder> open_below(const std::filesystem::path& below, bool create,
                                  std::filesystem::path* stopped_at = nullptr) const;

  // The same folder held open a second time (its own descriptor; the drive
  // is not asked), for work on another thread that may outlive this one.
  Result<PinnedFolder> duplicate() const;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // "/proc/self/fd/<n>": a path that reaches this folder wherever it now
  // stands. Valid only while the folder is held open.
  std::filesystem::path path() const;
  // The device of the file system the folder is on.
  dev_t device() const { return device_; }

  // The descriptor is not closed when this object goes (it stays open until
  // the process ends), for a folder whose path() a thread given up in a
  // stalled drive may still use: closing it would let the number name
  // another folder under that thread.
  void keep_open_for_good();

 private:
  PinnedFolder(int fd, dev_t device) : fd_(fd), device_(device) {}
  void close_now();

  int fd_ = -1;
  dev_t device_ = 0;
  bool kept_ = false;
};

// True for an error of open_below that a link caused.
inline bool is_link_in_the_way(const Error& e) { return e.kind == ErrorKind::Io && e.errno_value == ELOOP; }
// True for an error of open_below that another file system inside caused.
inline bool is_other_drive_in_the_way(const Error& e) { return e.kind == ErrorKind::Io && e.errno_value == EXDEV; }
// True for an error of open_below without `create` that a missing level caused.
inline bool is_missing_folder(const Error& e) { return e.kind == ErrorKind::Io && e.errno_value == ENOENT; }

}  // namespace velk::platform
