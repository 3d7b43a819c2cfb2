// Creating a file that must neither replace anything already there nor ever
// be seen half-written under its name: the bytes go to a hidden temporary
// file beside the target, are flushed to the drive, and only then take the
// target's name, and only if that name is still free.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace velk::platform {

struct NewFileOptions {
  // Name the file with renameat2(RENAME_NOREPLACE). File systems that do not
  // offer it (some FUSE drives) get the fallback: the name is claimed with
  // O_EXCL and the finished file is renamed over that empty claim. Tests
  // switch the first way off to exercise the fallback.
  bool rename_noreplace = true;
};

// Writes bytes as a new file at target (mode 0666 before the umask). Fails
// with an Io error of errno EEXIST when anything, even a dangling link,
// already has that name; then nothing is changed. On any failure the
// temporary file is removed.
Status write_new_file(const std::filesystem::path& target, std::string_view bytes, const NewFileOptions& options = {});

// True for the error write_new_file gives when the name is taken.
bool is_name_taken(const Error& error);

}  // namespace velk::platform
