// Whole files in and out of memory, with the error that stopped the transfer.
#pragma once

#include <cstddef>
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

// Whether read_small_file follows a link that has the file's own name.
enum class LastLink { Refuse, Follow };

// The bytes of a small file that something else may have replaced with a
// pipe, a device or a huge file (a FIFO, a link to /dev/zero): the file is
// opened without waiting for a writer (O_NONBLOCK) and read only when it is a
// regular file of at most max_bytes. Never blocks on anything but the drive
// itself, never holds more than max_bytes + 1 bytes. Errors are Io errors
// whose message is the operator's reason, without the path:
//   ENOENT  the file is absent (the system's text)
//   EINVAL  "it is not a regular file (a pipe, device, socket or folder is never read)"
//   EFBIG   "it is larger than <max> - more than this file ever holds"
//   ELOOP   "it is a link, which is not followed here" (LastLink::Refuse only)
// and the system's text for any other failure.
Result<std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes,
                                    LastLink links = LastLink::Refuse);

// Writes every byte to an open file, going on after short writes and EINTR.
Status write_all(int fd, std::string_view bytes);

}  // namespace velk::platform
