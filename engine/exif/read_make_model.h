// Make and model of a still image file: TIFF-based raws, JPEG, the Fujifilm
// RAF container and the Canon CR3 container.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "engine/exif/make_model.h"

namespace offload_core::exif {

// The Make and Model of IFD0, or absent when the file cannot be read, is of
// no recognised kind or carries neither tag. Reads at most 4 MiB (CR3 movie
// box), otherwise at most 64 KiB plus a few headers.
std::optional<MakeModel> read_make_model(const std::filesystem::path& path);

// The 16 bytes that open the payload of Canon's metadata uuid box.
inline constexpr std::string_view kCanonUuid{
    "\x85\xC0\xB6\x87\x82\x0F\x11\xE0\x81\x11\xF4\xCE\x46\x2B\x6A\x48", 16};

// Make and model from the payload of a CR3 "moov" box: the first Canon uuid
// box holding a "CMT1" box decides. Exposed for the fuzz target.
std::optional<MakeModel> cr3_make_model_from_moov(std::string_view moov_payload);

}  // namespace offload_core::exif
