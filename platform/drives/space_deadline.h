// File-system sizes that cannot hang the caller: a network mount whose server
// is gone can block statvfs for minutes.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "platform/mounts/space.h"

namespace velk::platform {

// space_of on a thread of its own; none when it fails or has not answered
// within the time limit (the thread is then left to finish on its own, and
// a later question about the path joins it instead of starting another).
std::optional<SpaceFacts> space_within(const std::filesystem::path& path, std::chrono::milliseconds time_limit);

}  // namespace velk::platform
