// Which camera wrote a card: folder markers, clip metadata and sampled media,
// tried at a folder and then at each parent up to the volume's root.
// Recognition never fails and writes nothing; every unreadable folder or file
// counts as an absent marker. It reads the card and may block on it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/camera/detection.h"
#include "engine/registry/camera_registry.h"

namespace offload_core::camera {

// The finding for a folder, walking up until a folder gives one or the volume
// root (by the system's mount table) has been tried. Falls back on
// "Source_01" with is_card false.
Detection detect_at_root_with(const std::filesystem::path& folder, const registry::CameraRegistry& registry);

// The same with the mount points that end the walk given by the caller.
Detection detect_at_root_with(const std::filesystem::path& folder, const registry::CameraRegistry& registry,
                              const std::vector<std::string>& mount_points);

// The decision at exactly this folder; absent when nothing here tells a camera.
std::optional<Detection> try_detect(const std::filesystem::path& folder, const registry::CameraRegistry& registry);

// The quick test for camera-card markers at this folder only; opens no file.
bool has_card_structure(const std::filesystem::path& folder);

}  // namespace offload_core::camera
