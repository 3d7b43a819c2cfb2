#include "platform/atomic_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/whole_file.h"

namespace velk::platform {
Status sync_directory(const std::filesystem::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error::last_os_error();
  Status st;
  if (::fsync(fd) != 0) st = Error::last_os_error();
  ::close(fd);
  return st;
}

namespace {

// Gathers small pieces into writes of up to kBatch bytes; a piece at least
// that long is written as it is. Keeps the first error and writes nothing after it.
class BatchedWriter {
 public:
  explicit BatchedWriter(int fd) : fd_(fd) {}

  void put(std::string_view piece) {
    if (!status_.ok()) return;
    if (pending_.size() + piece.size() > kBatch) flush();
    if (!status_.ok()) return;
    if (piece.size() >= kBatch)
      status_ = write_all(fd_, piece);
    else
      pending_.append(piece);
  }
  Status finish() {
    flush();
    return status_;
  }

 private:
  static constexpr std::size_t kBatch = 256 * 1024;

  void flush() {
    if (status_.ok() && !pending_.empty()) status_ = write_all(fd_, pending_);
    pending_.clear();
  }

  int fd_;
  std::string pending_;
  Status status_;
};

}  // namespace

Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                         const AtomicWriteOptions& options) {
  return write_file_atomic_streamed(target, [bytes](const ByteOut& out) { out(bytes); }, options);
}

Status write_file_atomic_streamed(const std::filesystem::path& target,
                                  const std::function<void(const ByteOut& out)>& produce,
                                  const AtomicWriteOptions& options) {
  std::filesystem::path temp = target;
  temp += options.temp_suffix;
  // Whatever already has the temporary name goes first: a leftover, or a
  // link or second name of another file planted there to catch the write.
  // O_NOFOLLOW: a link put there again meanwhile is not followed either.
  ::unlink(temp.c_str());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, options.mode);
  if (fd < 0) return Error::last_os_error();
  BatchedWriter writer(fd);
  produce([&writer](std::string_view piece) { writer.put(piece); });
  Status st = writer.finish();
  if (st.ok() && ::fsync(fd) != 0) st = Error::last_os_error();
  if (::close(fd) != 0 && st.ok()) st = Error::last_os_error();
  if (st.ok() && ::rename(temp.c_str(), target.c_str()) != 0) st = Error::last_os_error();
  if (!st.ok()) {
    ::unlink(temp.c_str());
    return st;
  }
  // The data is safe under its final name; a failed folder flush is not a failed write.
  (void)sync_directory(target.parent_path());
  return {};
}

}  // namespace velk::platform
