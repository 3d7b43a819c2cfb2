// Finding a TIFF structure in bytes and reading Make and Model of its first
// image directory (IFD0).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/exif/make_model.h"

namespace offload_core::exif {

// Offset of the TIFF header: at 0 for a TIFF (II*, MM*) or Panasonic raw
// (IIU) file, or inside the APP1 "Exif" segment of a JPEG found before the
// start of scan (that segment may run past the end of bytes). Absent otherwise.
std::optional<std::uint64_t> locate_tiff(std::string_view bytes);

// Make (tag 271) and Model (tag 272) of type ASCII from the IFD0 of the TIFF
// structure at offset t, each through the clean-text rule (a value holding a
// control character is passed over). Never reads outside bytes; missing
// parts give absent fields.
MakeModel parse_ifd0(std::string_view bytes, std::uint64_t t);

// Both steps together: absent when there is no TIFF or neither tag.
std::optional<MakeModel> make_model_from_tiff_bytes(std::string_view bytes);

}  // namespace offload_core::exif
