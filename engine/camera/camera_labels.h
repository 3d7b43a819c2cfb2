// Camera labels for folder names made from a maker's model text, and the
// maker markers of DCIM folder names and RAW file extensions.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/camera/root_scan.h"

namespace offload_core::camera {

// "NIKON Z 6_2" gives "Nikon-Z6II".
std::string nikon_label(std::string_view model);
// "Canon EOS 5D Mark IV" gives "Canon-5DIV".
std::string canon_label(std::string_view model);
// "DC-GH5M2" gives "Panasonic-GH5II".
std::string panasonic_label(std::string_view model);
// "X-T5" gives "Fujifilm-XT5".
std::string fujifilm_label(std::string_view model);
// "Blackmagic Pocket Cinema Camera 6K" gives "Blackmagic-PocketCinemaCamera6K".
std::string blackmagic_label(std::string_view model);

// The maker named by the entry names of a DCIM folder (100CANON, 100_PANA,
// CAMERA01...), markers tried in a fixed order. Absent when none matches or
// the folder cannot be listed.
std::optional<std::string> maker_from_dcim(const std::filesystem::path& dcim);

// The maker of a RAW extension found among the scan's file extensions.
std::optional<std::string> maker_from_raw_ext(const RootScan& scan);

}  // namespace offload_core::camera
