// One-level folder look-ups the clip-structure tests are built from. They
// never follow symbolic links, never fail (an unreadable folder holds
// nothing), and sort names component by component as bytes.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace offload_core::clips {

// The extension of a file name: the text after its last ".", or nothing when
// the name has no "." or its only "." is the first character.
std::optional<std::string_view> extension_of(std::string_view name);

// The card-relative path ("/" form, U+FFFD for bytes that are not UTF-8) of
// the first regular file directly in folder whose extension is one of exts
// (ASCII case ignored), or nothing. A path outside root is given in full.
std::optional<std::string> first_file_with_ext(const std::filesystem::path& root,
                                               const std::filesystem::path& folder,
                                               std::initializer_list<std::string_view> exts);

// The folders directly in folder whose extension is ext (ASCII case ignored), sorted.
std::vector<std::filesystem::path> child_dirs_with_ext(const std::filesystem::path& folder, std::string_view ext);

// The folders directly in folder, sorted.
std::vector<std::filesystem::path> subdirs(const std::filesystem::path& folder);

// The folder directly in folder named name, letter case ignored as the card
// file systems of the cameras ignore it (the exact name first, else the
// first case-blind match in sorted order), or nothing.
std::optional<std::filesystem::path> child_dir_named(const std::filesystem::path& folder, std::string_view name);

}  // namespace offload_core::clips
