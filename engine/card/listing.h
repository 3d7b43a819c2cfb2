// What a card holds, in a fixed order, and the partial files a copy in
// progress leaves on a destination. Symbolic links are never followed.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace offload_core::card {

// Appended to the whole file name of a copy until its read-back matched.
inline constexpr std::string_view kPartialSuffix = ".velk-partial";

// Card-relative paths of every regular file below root, sorted component by
// component as bytes ("a/b" before "a.b"). Operating-system folders directly
// in the root (".Trashes", ".Spotlight-V100", ...) are skipped; links,
// devices and pipes are ignored. Fails with the first error met reading a
// folder. Blocks on the card.
velk::Result<std::vector<std::filesystem::path>> walk_files(const std::filesystem::path& root);

// What a card holds: its files as walk_files lists them, and the symbolic
// links met on the way (never followed), card-relative, in the same order.
struct CardListing {
  std::vector<std::filesystem::path> files;
  std::vector<std::filesystem::path> links;
};
velk::Result<CardListing> list_card(const std::filesystem::path& root);

// Card-relative paths of the folders below root that hold no entry at all,
// in the same order and with the same skip and error rules as walk_files.
velk::Result<std::vector<std::filesystem::path>> walk_empty_dirs(const std::filesystem::path& root);

// The size the listing reports for a file, from metadata already at hand.
std::uint64_t listed_len(const std::filesystem::path& file, const struct stat& metadata);

// The file's path with ".velk-partial" appended to its name; when that name
// would be longer than a file name may be (255 bytes), a short name in the
// same folder: ".", 16 hexadecimal digits taken from the hash of the name,
// and ".velk-partial".
std::filesystem::path partial_path(const std::filesystem::path& file);

// Removes every partial file below folder (recursively, links not followed)
// whose folder-relative name ("/" form) is not in keep, and returns how many
// were removed. Never fails: unreadable folders and failed removals are passed over.
std::uint64_t clear_partials(const std::filesystem::path& folder, const std::set<std::string>& keep);

// Removes the files one after the other on a detached thread and returns at
// once, for a drive that may not answer for a long time. Failures are ignored.
void tidy_later(std::vector<std::filesystem::path> files);

// The name a drive that does not tell letter case apart sees for a path
// inside the card folder: two paths with the same key are one file there.
std::string case_blind_key(const std::filesystem::path& rel);

// Number of lines of a UTF-8 text file that hold anything besides white
// space; 0 when the file cannot be read, is not UTF-8, is larger than
// max_bytes or is not a file of its own (a link is not followed, a pipe or
// a device is never waited on or read).
std::uint64_t count_lines(const std::filesystem::path& file, std::size_t max_bytes);

}  // namespace offload_core::card
