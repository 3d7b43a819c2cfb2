// Camera recognition from the make and model written inside a few sampled
// media files of a folder: at most 3 per folder, 12 in all, then a vote.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/camera/detection.h"
#include "engine/registry/camera_registry.h"

namespace offload_core::camera {

inline constexpr std::size_t kSamplesPerFolder = 3;
inline constexpr std::size_t kSamplesInAll = 12;

// Up to n files directly in the folder whose extension is a sample
// extension (whatever their type) and whose name does not begin with ".",
// sorted by path. May block on the drive.
std::vector<std::filesystem::path> stills_in(const std::filesystem::path& folder, std::size_t n);

// The media finding of a folder: samples of the folder itself and of its
// direct sub-folders (dot-folders aside) are read, the most frequent model
// wins, and the label comes from the registry or the maker rules. Absent
// when no sample gives a make or model or the winner's maker gives no label.
// Opens at most 12 files.
std::optional<Detection> detect_from_media(const std::filesystem::path& folder,
                                           const registry::CameraRegistry& registry);

// The maker rules: the camera label for a make (as read, possibly empty) and
// a model key. Absent only when the generic rule has no make to go by.
std::optional<std::string> label_from_make_model(std::string_view make, std::string_view key);

}  // namespace offload_core::camera
