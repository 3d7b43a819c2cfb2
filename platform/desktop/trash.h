// The freedesktop Trash: a trashed file sits in "files/" under a name of its
// own and "info/<name>.trashinfo" says where it came from and when, so the
// desktop's file manager can list it and put it back.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"

namespace velk::platform {

// The Trash of the home volume: "Trash" in data_home(); none without HOME.
std::optional<std::filesystem::path> home_trash_dir();

// Moves a file into the Trash folder `trash` (its "files" and "info" folders
// are created owner-only when missing). The name in the Trash is the file's
// own name or, when that is taken, the name followed by " (1)", " (2)" and so
// on. A name is claimed by creating its info file exclusively, and the move
// never replaces anything, so a file that appears under a name meanwhile is
// never overwritten: the next name is tried instead. Answers the name used.
// Fails with the system's text when the file cannot be moved (a Trash on
// another file system gives "Invalid cross-device link"); the file then stays
// where it was and no info file is left behind.
Result<std::string> move_to_trash(const std::filesystem::path& file, const std::filesystem::path& trash);

// The text of an info file: the original absolute path percent-encoded (all
// but letters, digits, "-", ".", "_", "~" and "/") and the local deletion time.
std::string trash_info_text(const std::filesystem::path& original, std::time_t deleted);

}  // namespace velk::platform
