#include "common/result.h"

#include <cerrno>
#include <cstring>

namespace velk {

std::string errno_text(int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* s = strerror_r(err, buf, sizeof buf);
  return s ? std::string(s) : std::string("Unknown error");
}

Error Error::from_errno(int err) {
  Error e = make(ErrorKind::Io, errno_text(err));
  e.errno_value = err;
  return e;
}

Error Error::last_os_error() { return from_errno(errno); }

}  // namespace velk
