/*
 * Decides whether a card may be copied as media only, by looking in a few fixed places for signs
 * of camera formats that need their folders. Each test returns its first find, and eligibility_for
 * turns that into the refusal sentence; no value means no test objected. The tests run in a fixed
 * order and the first find ends them, so a card that matches several is refused under the
 * earliest. A missing folder on the way counts as nothing found, not as an error.
 */
#include "engine/clips/eligibility.h"

#include <initializer_list>
#include <string_view>

#include "common/text.h"
#include "engine/clips/folder_scan.h"

namespace offload_core::clips {
namespace {

namespace fs = std::filesystem;

// The folder reached from root through names, each matched case-blind.
std::optional<fs::path> folder_at(const fs::path& root, std::initializer_list<std::string_view> names) {
  fs::path at = root;
  for (auto name : names) {
    auto next = child_dir_named(at, name);
    if (!next) return std::nullopt;
    at = *next;
  }
  return at;
}

std::optional<std::string> file_in(const fs::path& root, std::initializer_list<std::string_view> folders,
                                   std::initializer_list<std::string_view> exts) {
  auto folder = folder_at(root, folders);
  if (!folder) return std::nullopt;
  return first_file_with_ext(root, *folder, exts);
}

}  // namespace

std::optional<std::string> eligibility_for(const fs::path& card_root, bool media_only) {
  // A full copy is allowed without reading the card.
  if (!media_only) return std::nullopt;
  if (auto found = contents_has_clips(card_root))
    return "Panasonic P2 and Canon XF cards keep their CONTENTS structure, because a clip's video, audio and "
           "metadata are separate files that belong together - found " +
           *found;
  if (auto found = red_has_clips(card_root))
    return "RED cards keep their structure, because the .RDC folder is the clip - found " + *found;
  if (auto found = has_avchd_streams(card_root))
    return "AVCHD cards keep their structure, because spanned clips depend on the BDMV index - found " + *found;
  if (auto found = blackmagic_has_clips(card_root))
    return "Blackmagic cards keep their structure, so the Proxy folder and sidecars stay beside the clips - found " +
           *found;
  return std::nullopt;
}

std::optional<std::string> contents_has_clips(const fs::path& card_root) {
  auto contents = child_dir_named(card_root, "CONTENTS");
  if (!contents) return std::nullopt;
  if (auto found = file_in(card_root, {"CONTENTS", "VIDEO"}, {"mxf"})) return found;
  if (auto found = file_in(card_root, {"CONTENTS", "AUDIO"}, {"mxf"})) return found;
  if (auto found = file_in(card_root, {"CONTENTS", "CLIP"}, {"xml"})) return found;
  // Covers folders such as CLIPS001, with the mxf files directly inside or one folder further
  // down; nothing deeper is looked at.
  for (const auto& clips : subdirs(*contents)) {
    if (!velk::ascii_lower(clips.filename().native()).starts_with("clips")) continue;
    if (auto found = first_file_with_ext(card_root, clips, {"mxf"})) return found;
    for (const auto& clip : subdirs(clips))
      if (auto found = first_file_with_ext(card_root, clip, {"mxf"})) return found;
  }
  return std::nullopt;
}

std::optional<std::string> red_has_clips(const fs::path& card_root) {
  // An r3d file counts at the root, in an .rdc folder at the root, or in an .rdc folder inside an
  // .rdm one. The folder names alone refuse nothing.
  if (auto found = first_file_with_ext(card_root, card_root, {"r3d"})) return found;
  for (const auto& clip : child_dirs_with_ext(card_root, "rdc"))
    if (auto found = first_file_with_ext(card_root, clip, {"r3d"})) return found;
  for (const auto& magazine : child_dirs_with_ext(card_root, "rdm"))
    for (const auto& clip : child_dirs_with_ext(magazine, "rdc"))
      if (auto found = first_file_with_ext(card_root, clip, {"r3d"})) return found;
  return std::nullopt;
}

std::optional<std::string> has_avchd_streams(const fs::path& card_root) {
  // The same stream folder is tried under each parent it may have; an index without a stream file
  // does not refuse the card.
  if (auto found = file_in(card_root, {"PRIVATE", "AVCHD", "BDMV", "STREAM"}, {"mts", "m2ts"})) return found;
  if (auto found = file_in(card_root, {"AVCHD", "BDMV", "STREAM"}, {"mts", "m2ts"})) return found;
  if (auto found = file_in(card_root, {"BDMV", "STREAM"}, {"mts", "m2ts"})) return found;
  if (auto found = file_in(card_root, {"PRIVATE", "BDMV", "STREAM"}, {"mts", "m2ts"})) return found;
  return std::nullopt;
}

std::optional<std::string> blackmagic_has_clips(const fs::path& card_root) {
  if (auto found = first_file_with_ext(card_root, card_root, {"braw"})) return found;
  // Listed once for both loops. The braw files of all these folders are looked for before the
  // folder name, so the sentence names a clip when there is one.
  auto folders = subdirs(card_root);
  for (const auto& folder : folders)
    if (auto found = first_file_with_ext(card_root, folder, {"braw"})) return found;
  // A folder called proxy is enough by itself, even when empty; the added slash shows that the
  // find is a folder, as in "Proxy/".
  for (const auto& folder : folders)
    if (velk::ascii_iequals(folder.filename().native(), "proxy")) return velk::rel_name(folder.filename()) + "/";
  return std::nullopt;
}

}  // namespace offload_core::clips
