// Folders only their owner may enter: where the program keeps what names the
// operator's clients, projects and cards.
#pragma once

#include <filesystem>
#include <system_error>

#include "common/result.h"

namespace velk::platform {

// Creates every missing folder of `path` owner-only (mode 0700 before the
// umask), as std::filesystem::create_directories does otherwise; folders
// already there are left as they are. Sets `ec` to the first failure.
void create_private_directories(const std::filesystem::path& path, std::error_code& ec);

// Takes the group's and others' access away from an existing folder of this
// user (an earlier version made it open); nothing changes for a folder that
// is private already.
Status make_private(const std::filesystem::path& folder);

}  // namespace velk::platform
