/*
 * Opens devices and image files as owned descriptors and moves bytes at explicit offsets, so no
 * step depends on a shared file position. The open functions hand back a UniqueFd; its raw number
 * goes to read_exact_at, opened_size and DeviceWriter, which borrow it and leave closing to the
 * owner. System call failures come back as errors taken from errno straight after the failing
 * call.
 */
#include "platform/drives/device_io.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/no_destructor.h"

namespace velk::platform {

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this check, assigning an object to itself would close the descriptor and then keep its
  // dead number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Result<UniqueFd> open_device_read_write(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_EXCL | O_CLOEXEC);
  if (fd < 0) return Error::last_os_error();
  return UniqueFd(fd);
}

Result<UniqueFd> open_device_read_only(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::last_os_error();
  return UniqueFd(fd);
}

Result<UniqueFd> open_device_for_checks(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Error::last_os_error();
  return UniqueFd(fd);
}

Status read_exact_at(int fd, std::span<std::uint8_t> bytes, off_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A short read moves both pointer and offset: 4096 bytes wanted at 512 with 1000 delivered
    // leaves 3096 to read at 1512.
    ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::last_os_error();
    }
    if (n == 0) {
      return Error::unexpected_eof("it ends after " + std::to_string(offset + static_cast<off_t>(done)) +
                                   " bytes, before the " + std::to_string(bytes.size()) +
                                   " bytes that were needed");
    }
    done += static_cast<std::size_t>(n);
  }
  return ok_status();
}

Result<std::uint64_t> opened_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Error::last_os_error();
  // fstat reports no usable st_size for a block device, so its size is asked of the driver.
  if (S_ISBLK(st.st_mode)) {
    std::uint64_t size = 0;
    if (::ioctl(fd, BLKGETSIZE64, &size) != 0) return Error::last_os_error();
    return size;
  }
  if (S_ISREG(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
  return Error::invalid_input("it is neither a block device nor a file");
}

Status DeviceWriter::write_all_at(int fd, std::span<const std::uint8_t> bytes, off_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::last_os_error();
    }
    // Repeating a write that takes nothing could loop forever, so it ends as an I/O error.
    if (n == 0) return Error::from_errno(EIO);
    done += static_cast<std::size_t>(n);
  }
  return ok_status();
}

Status DeviceWriter::flush(int fd) {
  // The data must be on the medium before the buffers are emptied; an image file needs only the
  // fsync.
  if (::fsync(fd) != 0) return Error::last_os_error();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Error::last_os_error();
  if (S_ISBLK(st.st_mode) && ::ioctl(fd, BLKFLSBUF, 0) != 0) return Error::last_os_error();
  return ok_status();
}

DeviceWriter& system_device_writer() {
  static NoDestructor<DeviceWriter> writer;
  return *writer;
}

}  // namespace velk::platform
