// Make and model recorded inside a video or other non-still media file.
#pragma once

#include <filesystem>
#include <optional>

#include "engine/exif/make_model.h"

namespace offload_core::media {

// ISO media files (box "ftyp" at bytes 4-7) are read box by box, falling back
// on the signature scan over the metadata bytes read; every other file is
// scanned in its first 2 MiB. Absent when nothing is found or the file
// cannot be read. Every read is bounded (see the .cpp).
std::optional<exif::MakeModel> read_make_model(const std::filesystem::path& path);

// The signature scan over the first 2 MiB of a file.
std::optional<exif::MakeModel> read_by_scan(const std::filesystem::path& path);

}  // namespace offload_core::media
