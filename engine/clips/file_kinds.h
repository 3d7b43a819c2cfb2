// The kind of a card file, by the extension of its name alone.
#pragma once

#include <cstdint>
#include <string_view>

namespace offload_core::clips {

enum class MediaKind : std::uint8_t { Video = 0, Photo = 1, Audio = 2, Other = 3 };

// Kind of a file name (the name alone, not a path): the extension after the
// last ".", lower-cased in ASCII. A dot-file with no second dot is Other.
MediaKind media_kind(std::string_view name);

// True for Video, Photo and Audio.
bool is_media_name(std::string_view name);

// True when the last component of a card-relative folder ("/" separators)
// is one of the camera thumbnail folder names.
bool is_thumb_folder(std::string_view rel_folder);

}  // namespace offload_core::clips
