#include "platform/new_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

#include "platform/atomic_write.h"
#include "platform/whole_file.h"

namespace velk::platform {
namespace {

// A hidden name beside the target that no other writer will pick: the
// target's name, a random part and ".partial".
std::filesystem::path temp_name_for(const std::filesystem::path& target) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag;
  for (std::uint64_t bits = random(), i = 0; i < 12; ++i, bits >>= 4) tag += kHex[bits & 15];
  return target.parent_path() / ("." + target.filename().string() + "." + tag + ".partial");
}

Result<std::filesystem::path> write_temp(const std::filesystem::path& target, std::string_view bytes) {
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path temp = temp_name_for(target);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      if (errno == EEXIST && attempt < 16) continue;
      return Error::last_os_error();
    }
    Status st = write_all(fd, bytes);
    if (st.ok() && ::fsync(fd) != 0) st = Error::last_os_error();
    if (::close(fd) != 0 && st.ok()) st = Error::last_os_error();
    if (!st.ok()) {
      ::unlink(temp.c_str());
      return st.error();
    }
    return temp;
  }
}

// Gives the finished temporary file the target's name unless that name is taken.
Status place(const std::filesystem::path& temp, const std::filesystem::path& target, const NewFileOptions& options) {
  if (options.rename_noreplace) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return Error::last_os_error();
  }
  // Claim the name first: O_EXCL succeeds for one writer only, so the
  // rename below replaces nothing but this writer's own empty claim.
  const int claim = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (claim < 0) return Error::last_os_error();
  ::close(claim);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    Error e = Error::last_os_error();
    ::unlink(target.c_str());
    return e;
  }
  return {};
}

}  // namespace

Status write_new_file(const std::filesystem::path& target, std::string_view bytes, const NewFileOptions& options) {
  auto temp = write_temp(target, bytes);
  if (!temp.ok()) return temp.error();
  Status st = place(*temp, target, options);
  if (!st.ok()) {
    ::unlink(temp->c_str());
    return st;
  }
  // The file is complete under its name; a failed folder flush is not a failed write.
  (void)sync_directory(target.parent_path());
  return {};
}

bool is_name_taken(const Error& error) { return error.kind == ErrorKind::Io && error.errno_value == EEXIST; }

}  // namespace velk::platform
