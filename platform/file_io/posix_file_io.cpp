// The Linux file operations of the copy lanes and read-backs.
//
// Writes go through the page cache but do not stay there: each write is
// started on its way to the drive at once (sync_file_range), the previous one
// is waited for and its pages dropped, so the drive always has the next
// write queued while the writer never runs more than one write ahead of it.
// (Measured against O_DIRECT writes, which leave the drive idle between two
// writes, this moves large files about half again as fast.) Read-backs drop
// the file's cached pages and then read with O_DIRECT where allowed.
#include "platform/file_io/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "common/no_destructor.h"

namespace velk::platform {
namespace {

bool is_aligned(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % kDirectIoAlignment == 0; }

// Takes O_NONBLOCK off a card file (regular files ignore it; it goes all
// the same once the file is known to be one) or O_DIRECT off a read-back:
// a file is opened with no other flag that F_SETFL sets, so clearing them
// all takes one call and clears just that one.
void clear_status_flags(int fd) { ::fcntl(fd, F_SETFL, 0); }

class PosixWritableFile final : public WritableFile {
 public:
  explicit PosixWritableFile(int fd) : fd_(fd) {}
  ~PosixWritableFile() override { ::close(fd_); }

  Status write_all(const void* data, std::size_t size) override {
    const auto* p = static_cast<const unsigned char*>(data);
    const std::uint64_t start = offset_;
    while (size > 0) {
      ssize_t n = ::write(fd_, p, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Error::last_os_error();
      }
      if (n == 0) return Error::from_errno(EIO);
      p += n;
      size -= static_cast<std::size_t>(n);
      offset_ += static_cast<std::uint64_t>(n);
    }
    if (offset_ == start) return ok_status();
    // Start this write on its way to the drive, then wait for the one
    // before: the drive always has the next piece queued while it works on
    // the current one, and the caller still only gets ahead of the drive by
    // one write.
    Status started = write_out(start, offset_ - start, SYNC_FILE_RANGE_WRITE);
    if (!started) return started;
    Status landed = land_pending();
    pending_start_ = start;
    pending_length_ = offset_ - start;
    return landed;
  }

  Status flush_to_medium() override {
    while (::fsync(fd_) != 0) {
      if (errno != EINTR) return Error::last_os_error();
    }
    pending_length_ = 0;
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
    return ok_status();
  }

 private:
  // Waits until the previous write has reached the drive and lets go of its
  // pages, so a write is slow exactly when the drive is slow.
  Status land_pending() {
    if (pending_length_ == 0) return ok_status();
    Status out = write_out(pending_start_, pending_length_,
                           SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    ::posix_fadvise(fd_, static_cast<off_t>(pending_start_), static_cast<off_t>(pending_length_),
                    POSIX_FADV_DONTNEED);
    pending_length_ = 0;
    return out;
  }

  // Failures of the drive are reported; a file system without range
  // write-out is left to the final flush.
  Status write_out(std::uint64_t offset, std::uint64_t length, unsigned int flags) {
    int rc;
    do {
      rc = ::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length), flags);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && (errno == EIO || errno == ENOSPC || errno == EDQUOT)) return Error::last_os_error();
    return ok_status();
  }

  int fd_;
  std::uint64_t offset_ = 0;
  // The last write: on its way to the drive, not yet waited for.
  std::uint64_t pending_start_ = 0;
  std::uint64_t pending_length_ = 0;
};

// File systems that give a file a new number whenever the system lets go
// of it and looks it up again.
bool keeps_file_numbers(int fd) {
  constexpr unsigned long kFat = 0x4d44;          // MSDOS_SUPER_MAGIC
  constexpr unsigned long kExfat = 0x2011BAB0UL;  // EXFAT_SUPER_MAGIC
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return true;
  const auto type = static_cast<unsigned long>(fs.f_type);
  return type != kFat && type != kExfat;
}

class PosixReadableFile final : public ReadableFile {
 public:
  PosixReadableFile(int fd, const struct stat& st, bool direct)
      : fd_(fd),
        length_(st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size)),
        opened_(st),
        direct_(direct) {
    // A card file is asked at once, on the thread that opens it; a read-back
    // is never asked in practice, and then only when it is.
    if (!direct) numbers_stable_ = keeps_file_numbers(fd);
  }
  ~PosixReadableFile() override { ::close(fd_); }

  std::uint64_t length() const override { return length_; }
  const struct stat& metadata() const override { return opened_; }
  bool numbers_stable() const override {
    if (!numbers_stable_) numbers_stable_ = keeps_file_numbers(fd_);
    return *numbers_stable_;
  }

  Result<FileStamp> stamp_now() const override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return Error::last_os_error();
    return stamp_of(st);
  }

  Status drop_cached() override {
    int rc = ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
    if (rc != 0) return Error::from_errno(rc);
    return ok_status();
  }

  Result<std::size_t> read_some(void* buffer, std::size_t capacity) override {
    for (;;) {
      if (direct_ && !(is_aligned(buffer) && capacity % kDirectIoAlignment == 0 &&
                       offset_ % kDirectIoAlignment == 0))
        leave_direct();
      ssize_t n = ::read(fd_, buffer, capacity);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (direct_ && errno == EINVAL) {
          leave_direct();
          continue;
        }
        return Error::last_os_error();
      }
      offset_ += static_cast<std::uint64_t>(n);
      return static_cast<std::size_t>(n);
    }
  }

 private:
  // Buffered reads after an unaligned piece; pages read that way were not in
  // the cache before (drop_cached), so they still come from the drive.
  void leave_direct() {
    clear_status_flags(fd_);
    direct_ = false;
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
  }

  int fd_;
  std::uint64_t length_;
  struct stat opened_;
  mutable std::optional<bool> numbers_stable_;
  bool direct_;
  std::uint64_t offset_ = 0;
};

Result<std::unique_ptr<ReadableFile>> open_reader(const std::filesystem::path& path, bool uncached) {
  // Only the file itself is read: a link in its place is not followed (a
  // copy elsewhere could be taken for this one, or a file from elsewhere
  // copied as a card's), and a pipe put in its place is not waited on.
  // A read-back asks for O_DIRECT from the start; on a file system that
  // refuses it (EINVAL) the file is opened again without it and read
  // through the page cache, dropped first.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (uncached ? O_DIRECT : O_NONBLOCK);
  int fd;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  bool direct = uncached;
  if (fd < 0 && errno == EINVAL && uncached) {
    direct = false;
    do {
      fd = ::open(path.c_str(), flags & ~O_DIRECT);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) return Error::last_os_error();
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    Error e = Error::last_os_error();
    ::close(fd);
    return e;
  }
  if (!uncached) {
    // A device or a pipe would give bytes without end, or none.
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      Error e = Error::from_errno(ENXIO);
      e.message = "it is not a regular file";
      return e;
    }
    clear_status_flags(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  return std::unique_ptr<ReadableFile>(std::make_unique<PosixReadableFile>(fd, st, direct));
}

class PosixFileIo final : public FileIo {
 public:
  Result<std::unique_ptr<WritableFile>> create_exclusive_uncached(const std::filesystem::path& path) override {
    int fd;
    do {
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Error::last_os_error();
    return std::unique_ptr<WritableFile>(std::make_unique<PosixWritableFile>(fd));
  }

  Result<std::unique_ptr<ReadableFile>> open_uncached(const std::filesystem::path& path) override {
    return open_reader(path, true);
  }

  Result<std::unique_ptr<ReadableFile>> open_for_reading(const std::filesystem::path& path) override {
    return open_reader(path, false);
  }

  std::uint64_t read_ahead(const std::filesystem::path& path, std::uint64_t max_bytes) override {
    // Never follows a link nor waits on a pipe put where the file was.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return 0;
    struct stat st;
    std::uint64_t asked = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        static_cast<std::uint64_t>(st.st_size) <= max_bytes &&
        ::posix_fadvise(fd, 0, st.st_size, POSIX_FADV_WILLNEED) == 0)
      asked = static_cast<std::uint64_t>(st.st_size);
    ::close(fd);
    return asked;
  }

  Status set_times(const std::filesystem::path& path, UnixTime access, UnixTime modified) override {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(access.secs);
    times[0].tv_nsec = static_cast<long>(access.nanos);
    times[1].tv_sec = static_cast<time_t>(modified.secs);
    times[1].tv_nsec = static_cast<long>(modified.nanos);
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return Error::last_os_error();
    return ok_status();
  }
};

}  // namespace

FileIdentity identity_of(const struct stat& st) { return FileIdentity{st.st_dev, st.st_ino}; }

bool same_file(const FileIdentity& earlier, const FileIdentity& now, bool numbers_stable) {
  return earlier.device == now.device && (!numbers_stable || earlier.inode == now.inode);
}

FileStamp stamp_of(const struct stat& st) {
  return FileStamp{st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size),
                   UnixTime{st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)}};
}

std::shared_ptr<FileIo> real_file_io() {
  static NoDestructor<std::shared_ptr<FileIo>> instance(std::make_shared<PosixFileIo>());
  return *instance;
}

}  // namespace velk::platform
