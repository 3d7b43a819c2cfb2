/*
 * Sorts card file names into video, photo, audio or other by looking their extension up in fixed
 * tables, and spots thumbnail folders the same way. The look-up compares bytes exactly, so each
 * caller first brings its text to the letter case of its table: lower for extensions, upper for
 * folder names.
 */
#include "engine/clips/file_kinds.h"

#include <array>
#include <string>

#include "common/text.h"

namespace offload_core::clips {
namespace {

// Entries are lower case without the dot, or media_kind would not match them. The stated count
// must equal the entries: a larger one leaves empty strings at the end, and a name such as "clip."
// would then match.
constexpr std::array<std::string_view, 26> kVideo = {
    "mp4", "mov", "m4v", "mxf", "mts", "m2ts", "m2t", "mpg",  "mpeg", "avi", "mkv", "webm", "3gp",
    "braw", "r3d", "crm", "ari", "arx", "insv", "insp", "lrv", "lrf", "360", "nev", "osv", "cine"};
constexpr std::array<std::string_view, 24> kPhoto = {
    "jpg", "jpeg", "hif", "heif", "heic", "png", "tif", "tiff", "dng", "gpr", "nef", "nrw",
    "arw", "sr2",  "cr2", "cr3",  "raf",  "orf", "rw2", "pef",  "srw", "x3f", "3fr", "iiq"};
constexpr std::array<std::string_view, 13> kAudio = {"wav", "wave", "bwf", "aif", "aiff", "caf", "mp3",
                                                     "aac", "m4a",  "ogg", "wma", "flac", "opus"};
constexpr std::array<std::string_view, 5> kThumbFolders = {"THUMB", "THUMBS", "THMBNL", "THUMBNAIL",
                                                            "THUMBNAILS"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view ext) {
  for (auto e : list)
    if (e == ext) return true;
  return false;
}

}  // namespace

MediaKind media_kind(std::string_view name) {
  auto dot = name.rfind('.');
  // ".mp4" has its only dot in front and is Other, while "._A.mp4" is Video because its last dot
  // comes later.
  if (dot == std::string_view::npos || dot == 0) return MediaKind::Other;
  std::string ext = velk::ascii_lower(name.substr(dot + 1));
  if (listed(kVideo, ext)) return MediaKind::Video;
  if (listed(kPhoto, ext)) return MediaKind::Photo;
  if (listed(kAudio, ext)) return MediaKind::Audio;
  return MediaKind::Other;
}

bool is_media_name(std::string_view name) { return media_kind(name) != MediaKind::Other; }

bool is_thumb_folder(std::string_view rel_folder) {
  auto slash = rel_folder.rfind('/');
  std::string_view last = slash == std::string_view::npos ? rel_folder : rel_folder.substr(slash + 1);
  // An empty path, or one ending in "/", has no last name to test.
  if (last.empty()) return false;
  std::string upper(last);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return listed(kThumbFolders, upper);
}

}  // namespace offload_core::clips
