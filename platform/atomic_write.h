// Files that must never be seen half-written: write a temporary file beside
// the target, flush it to the drive, rename it over the target, flush the folder.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velk::platform {

struct AtomicWriteOptions {
  // The temporary file is the target's path with this suffix appended
  // ("settings.json" -> "settings.json.tmp").
  std::string temp_suffix = ".tmp";
  // Mode for a newly created file, before the umask.
  mode_t mode = 0666;
};

// Writes bytes to target through a temporary name, made afresh (never
// written through a link or a file already there). The rename replaces a
// link at the target itself, never the file it points to. On any failure
// the temporary file is removed and the target is left as it was.
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                         const AtomicWriteOptions& options = {});

// Takes a file's bytes a piece at a time.
using ByteOut = std::function<void(std::string_view)>;

// As write_file_atomic, with the bytes handed to `out` by `produce` piece by
// piece and written as they come, so a long file is never held whole in
// memory. After a failed write the remaining pieces go nowhere; the first
// error is returned, the temporary file removed and the target left as it was.
Status write_file_atomic_streamed(const std::filesystem::path& target,
                                  const std::function<void(const ByteOut& out)>& produce,
                                  const AtomicWriteOptions& options = {});

// fsync of a folder, so a rename or a new entry in it survives a power cut.
Status sync_directory(const std::filesystem::path& dir);

}  // namespace velk::platform
