// The per-user folders of the freedesktop conventions: where downloads land
// and where user data (the Trash among it) lives.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace velk::platform {

// The user's download folder: XDG_DOWNLOAD_DIR from "user-dirs.dirs" in
// $XDG_CONFIG_HOME (else ~/.config) when it names "$HOME/..." or an absolute
// path, else "Downloads" in the home folder. None when HOME is unset or not
// valid UTF-8. The folder may not exist.
std::optional<std::filesystem::path> download_dir();

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share; none when
// HOME is unset or not valid UTF-8.
std::optional<std::filesystem::path> data_home();

// The value of XDG_DOWNLOAD_DIR in the text of a "user-dirs.dirs" file, with
// "$HOME" put in place; none when the file does not set it usably. The last
// setting wins, as in the desktop's own reader.
std::optional<std::filesystem::path> download_dir_from_user_dirs(std::string_view text,
                                                                 const std::filesystem::path& home);

}  // namespace velk::platform
