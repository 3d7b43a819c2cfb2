#include "platform/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace velk::platform {
namespace {

// An Io error that keeps the system's code for callers and gives the operator words.
Error refusal(int err, std::string words) {
  Error e = Error::from_errno(err);
  e.message = std::move(words);
  return e;
}

std::string size_words(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

Error too_large(std::size_t max_bytes) {
  return refusal(EFBIG, "it is larger than " + size_words(max_bytes) + " - more than this file ever holds");
}

// Reads the open file to its end, or until it has given more than `limit`
// bytes (then `over` is set and the rest is left unread). Closes nothing.
Result<std::string> read_to_end(int fd, std::size_t limit, bool& over) {
  over = false;
  std::string out;
  char buffer[16384];
  for (;;) {
    const std::size_t room = limit - out.size() + 1;  // one byte beyond the limit tells "too long"
    const ssize_t n = ::read(fd, buffer, room < sizeof buffer ? room : sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::last_os_error();
    }
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > limit) {
      over = true;
      return out;
    }
  }
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path, const ReadFileOptions& options) {
  const int flags = O_RDONLY | O_CLOEXEC | (options.regular_only ? O_NOFOLLOW | O_NONBLOCK : 0);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return Error::last_os_error();
  struct stat st {};
  if (options.regular_only && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    return Error::from_errno(EINVAL);
  }
  bool over = false;
  Result<std::string> out = read_to_end(fd, std::numeric_limits<std::size_t>::max() - 1, over);
  ::close(fd);
  return out;
}

Result<std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes, LastLink links) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == LastLink::Refuse ? O_NOFOLLOW : 0);
  int fd;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP && links == LastLink::Refuse) return refusal(ELOOP, "it is a link, which is not followed here");
    // A socket cannot be opened at all.
    if (err == ENXIO) return refusal(EINVAL, "it is not a regular file (a pipe, device, socket or folder is never read)");
    return Error::from_errno(err);
  }
  struct stat st {};
  Result<std::string> out = Error::from_errno(EINVAL);
  if (::fstat(fd, &st) != 0) {
    out = Error::last_os_error();
  } else if (!S_ISREG(st.st_mode)) {
    out = refusal(EINVAL, "it is not a regular file (a pipe, device, socket or folder is never read)");
  } else if (st.st_size > 0 && static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    out = too_large(max_bytes);
  } else {
    // Read with the cap all the same: the file may grow while it is read.
    bool over = false;
    out = read_to_end(fd, max_bytes, over);
    if (out.ok() && over) out = too_large(max_bytes);
  }
  ::close(fd);
  return out;
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::last_os_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace velk::platform
