// The no-backup marker: ".velk-wrap.json" in the root of a card wrapped
// without a verified copy, so that whoever finds the card later learns that
// its footage exists nowhere else.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/result.h"

namespace torvel_offload {

inline constexpr const char* kWrapMarkerName = ".velk-wrap.json";

// The marker's text: an indented JSON object (kind, wrapped_at_epoch,
// machine, clip_files, total_bytes, note) and a line feed.
std::string wrap_marker_text(std::uint64_t wrapped_at, const std::string& machine, std::uint64_t clip_files,
                             std::uint64_t total_bytes);

// Writes the marker into the card root through a temporary name, replacing
// an earlier one, and flushes it to the card. Blocks on the card.
velk::Status write_wrap_marker(const std::filesystem::path& card_root, std::uint64_t clip_files,
                               std::uint64_t total_bytes);

enum class MarkerRemoval { NoMarker, Removed, Failed };

// Removes the marker when the card root is a folder holding one, trying up
// to `attempts` times (at least once) half a second apart, and logs the
// outcome in the wrap log with `reason`. Blocks on the card.
MarkerRemoval remove_wrap_marker(const std::filesystem::path& card_root, const std::string& reason, int attempts);

}  // namespace torvel_offload
