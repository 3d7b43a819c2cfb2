// The one rule for a make or model text read from a file: every reader
// (EXIF directories, video boxes, XML attributes) cleans its texts through it,
// so a damaged field never reaches a camera label, model code or note.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace offload_core::exif {

// Bytes up to the first zero byte as text (invalid UTF-8 replaced), trimmed;
// absent unless 1 to 96 bytes long and free of control characters (any
// character below the blank).
std::optional<std::string> printable(std::string_view bytes);

}  // namespace offload_core::exif
