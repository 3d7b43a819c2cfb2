// One hash text that stands for a card's file listing, so that a queued run
// can check that the card in the reader is still the card it was set up with.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace offload_core::card {

// XXH3-128 over the card's listing (walk_files order): for every file with no
// path component beginning with ".", its card-relative "/" name (UTF-8, no
// separator), its size and its modification second (0 before 1970 or when
// unreadable), each number as 8 bytes little-endian. A file whose metadata
// cannot be read is left out. Returns the 32-digit hash text, or none when
// the card cannot be listed. Reads the card, so it can block on it.
std::optional<std::string> listing_fingerprint(const std::filesystem::path& card_root);

}  // namespace offload_core::card
