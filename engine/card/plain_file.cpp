/*
 * Creates or truncates a file and writes the given bytes through POSIX calls; a failed write
 * leaves the partial file in place.
 */
#include "engine/card/plain_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace offload_core::card {

velk::Status write_plain_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return velk::Error::last_os_error();
  velk::Status st;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      st = velk::Error::last_os_error();
      break;
    }
    // A write may be short: if 3 of 10 bytes go out, the loop retries with the other 7.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Close can report a late write error; an earlier one is kept over it.
  if (::close(fd) != 0 && st) st = velk::Error::last_os_error();
  return st;
}

}  // namespace offload_core::card
