// Raw access to a partition device (or an image file standing in for one) for
// the card wrap: opened without following links, exclusively, and written
// through a seam that tests replace to make a write fail part-way.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>

#include "common/result.h"

namespace velk::platform {

// An owned file descriptor, closed when it goes away.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Opens a device for reading and writing: never creates or truncates, refuses
// a symbolic link as the last component, and (O_EXCL) fails with "Device or
// resource busy" for a block device the kernel has mounted or holds.
Result<UniqueFd> open_device_read_write(const std::string& path);

// Opens for reading only (no exclusivity: a mounted card may be read).
Result<UniqueFd> open_device_read_only(const std::string& path);

// Opens for reading only, refusing a symbolic link as the last component:
// what the privileged worker checks before it decides to write.
Result<UniqueFd> open_device_for_checks(const std::string& path);

// Reads exactly bytes.size() bytes at offset; an interrupted read is repeated.
// The end of the device before that is an UnexpectedEof error.
Status read_exact_at(int fd, std::span<std::uint8_t> bytes, off_t offset);

// Exact size in bytes of an opened block device or regular file.
Result<std::uint64_t> opened_size(int fd);

// The writes of a flip. The system writer is the real one; tests derive from
// it to fail a write part-way or a flush.
class DeviceWriter {
 public:
  virtual ~DeviceWriter() = default;
  // Writes every byte at offset (interrupted and short writes continued).
  virtual Status write_all_at(int fd, std::span<const std::uint8_t> bytes, off_t offset);
  // Puts what was written on the medium: fsync, and for a block device also
  // empties the kernel's buffers of it (BLKFLSBUF), so later reads come from the card.
  virtual Status flush(int fd);
};

DeviceWriter& system_device_writer();

}  // namespace velk::platform
