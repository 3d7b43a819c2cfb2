/*
 * Hands out copies of the built-in addresses, with the web service swapped for a process-wide
 * override once one has been accepted. The override sits behind a mutex, and a copy taken before
 * it was set keeps the old address.
 */
#include "app/config/program_endpoints.h"

#include <mutex>
#include <optional>
#include <regex>
#include <string>

#include "common/no_destructor.h"

namespace offload_app::config {
namespace {

struct LocalWebService {
  std::mutex mutex;
  std::optional<std::string> base_url;
};

LocalWebService& local_web_service() {
  static velk::NoDestructor<LocalWebService> state;
  return *state;
}

// The whole text must match, so a trailing slash or a longer host name that merely begins with
// localhost is refused.
bool is_local_base_url(std::string_view url) {
  static const std::regex local(R"(^https?://(127\.0\.0\.1|\[::1\]|localhost)(:[0-9]{1,5})?$)");
  return std::regex_match(url.begin(), url.end(), local);
}

}  // namespace

Endpoints program_endpoints() {
  Endpoints endpoints = built_in_endpoints();
  LocalWebService& local = local_web_service();
  std::lock_guard lock(local.mutex);
  if (local.base_url) endpoints.web_service = *local.base_url;
  return endpoints;
}

bool use_local_web_service(std::string_view base_url) {
  if (!is_local_base_url(base_url)) return false;
  LocalWebService& local = local_web_service();
  std::lock_guard lock(local.mutex);
  local.base_url = std::string(base_url);
  return true;
}

}  // namespace offload_app::config
