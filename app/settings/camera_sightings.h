// "seen-cameras.tsv": the camera model codes first seen on this computer,
// one line each, only ever appended to.
#pragma once

#include <string_view>

namespace offload_app::settings {

// Appends "<code> TAB <detail> TAB <unix seconds> LF" unless the trimmed code
// is blank or a line whose first field (trimmed) equals it exists already.
// TAB, CR and LF inside the code or the detail become blanks so that a line
// always has its three fields. Every failure is ignored.
void log_camera_sighting(std::string_view model_code, std::string_view detail);

}  // namespace offload_app::settings
