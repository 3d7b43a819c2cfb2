// Listing one folder for recognition, where an unreadable folder or entry
// simply contributes nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace offload_core::camera {

// The entries directly in the folder; empty when it cannot be listed.
// Entries the listing cannot return are skipped. May block on the drive.
std::vector<std::filesystem::directory_entry> list_folder(const std::filesystem::path& folder);

// The extension of an entry name, ASCII-lower-cased: the text after the last
// "."; absent when there is no "." or the only "." is the first character.
std::optional<std::string> lower_extension(const std::filesystem::path& name);

// The folder's type as the listing reports it (links not followed); false
// when the type cannot be read.
bool listed_as_folder(const std::filesystem::directory_entry& entry);

// True when the path is a folder (links followed); false on any error.
bool is_folder(const std::filesystem::path& path);

}  // namespace offload_core::camera
