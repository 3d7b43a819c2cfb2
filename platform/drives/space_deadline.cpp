/*
 * Asks for a file system's space through a probe with a time limit and folds every handled failure
 * into none.
 */
#include "platform/drives/space_deadline.h"

#include <system_error>

#include "common/deadline_probe.h"

namespace velk::platform {

std::optional<SpaceFacts> space_within(const std::filesystem::path& path, std::chrono::milliseconds time_limit) {
  try {
    auto answer = probe::ask_within<std::optional<SpaceFacts>>(
        "space_of", path.string(), time_limit, [](const std::string& p) { return space_of(p); });
    // The outer optional is empty when time ran out, the inner one when space_of failed.
    return answer ? *answer : std::nullopt;
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace velk::platform
