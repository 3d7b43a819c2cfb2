// Whole files in and out of memory, with the error that stopped the transfer.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velk::platform {

struct ReadFileOptions {
  // Refuse anything but a regular file, and do not follow a link in the last
  // component (ELOOP), so a planted link, FIFO or device on a card is never
  // read or waited on. A refused kind of file gives EINVAL.
  bool regular_only = false;
};

// The file's bytes, or an Io error carrying the errno of the failing step
// (ENOENT when it is absent, EISDIR for a folder).
Result<std::string> read_whole_file(const std::filesystem::path& path, const ReadFileOptions& options = {});

// Writes every byte to an open file, going on after short writes and EINTR.
Status write_all(int fd, std::string_view bytes);

}  // namespace velk::platform
