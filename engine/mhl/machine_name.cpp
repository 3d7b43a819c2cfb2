/*
 * Settles on one name for this computer by trying the sources in order: the system's host name
 * first, then two environment variables, then a fixed word.
 */
#include "engine/mhl/machine_name.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "common/text.h"
#include "common/white_space.h"

namespace offload_core::mhl {
namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::string pick_machine_name(std::optional<std::string_view> host_name,
                              const std::optional<std::string>& computername_env,
                              const std::optional<std::string>& hostname_env) {
  if (host_name) {
    const std::string text = velk::utf8_lossy(*host_name);
    const std::string_view trimmed = velk::trim_white_space(text);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  if (computername_env) return *computername_env;
  if (hostname_env) return *hostname_env;
  return "unknown";
}

std::string machine_name() {
  char buf[256] = {};
  std::optional<std::string_view> host;
  // The call is given one byte less than the zeroed buffer, so the last byte stays zero and the
  // length is bounded even if a long name is cut off without a terminator.
  if (::gethostname(buf, sizeof buf - 1) == 0) host = std::string_view(buf, ::strnlen(buf, sizeof buf));
  return pick_machine_name(host, env("COMPUTERNAME"), env("HOSTNAME"));
}

}  // namespace offload_core::mhl
