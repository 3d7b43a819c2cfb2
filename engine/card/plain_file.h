// Proof files that each run rewrites whole in place (the transfer log, the CSV).
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace offload_core::card {

// Creates or truncates the file (mode 0666 before the umask) and writes the
// bytes; the first error is returned and the file is left as far as it got.
velk::Status write_plain_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace offload_core::card
