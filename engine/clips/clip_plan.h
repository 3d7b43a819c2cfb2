// The media-only copy plan: where each file of a card is filed when only its
// media are copied, and which files stay on the card.
//
// A bundle is one media file with the non-media files of its folder whose
// names begin with its stem (its sidecars: C0001.MP4 with C0001M01.XML). A
// media-only plan files every bundle flat under the card folder, the media of
// camera thumbnail folders under "thumbs/", and renames a whole bundle to
// STEM_2, STEM_3... when any of its names would clash, letter case ignored,
// with a name already placed. Files of one bundle whose names differ only in
// letter case (A001.xml and A001.XML on a folder source) cannot share a stem
// on a case-blind drive, so the later ones are placed as a bundle of their
// own. Dot-files and non-media files that belong to no bundle stay on the card.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace offload_core::clips {

// Card-relative paths below are "/"-separated text (velk::rel_name of the
// listed path).
struct ClipPlan {
  // One entry per bundle placed under a numbered stem: the bundle's folder,
  // "/" and its stem on the card (the folder is empty at the card root); and
  // the stem it was given. Only the count is reported onward.
  std::vector<std::pair<std::string, std::string>> renamed_bundles;
  // Files that stay on the card, in listing order (media-only plans only).
  std::vector<std::string> left;
  // Every file to copy: card-relative path -> its path inside the card
  // folder. A full-structure plan maps every listed file to itself.
  std::map<std::string, std::string> moves;
  // Files placed by a media-only plan (media and sidecars): the size of moves.
  std::uint64_t placed = 0;
  // Media files placed (at most placed).
  std::uint64_t media = 0;
  bool media_only = false;
};

// The plan for a card's listing (paths relative to card_root, in listing
// order). A file whose path is not valid UTF-8 has no text that names it
// alone and is left out of every plan (the run does not copy it); every
// other listed file is, in a media-only plan, either a key of moves or in
// left. Fails (InvalidInput) with the operator's sentence when a media-only
// copy is refused: a card that must keep its structure (see
// eligibility_for). A full-structure plan is never refused. Blocks on the
// card (the eligibility tests read a few folders).
velk::Result<ClipPlan> plan_for(const std::filesystem::path& card_root,
                                const std::vector<std::filesystem::path>& files, bool media_only);

// The text before the last "." of a file name, or nothing when the name has
// no "." or its last "." is its first character (clip.tar.mp4 -> clip.tar).
std::optional<std::string_view> stem_of(std::string_view name);

// The full text of "paths.tsv": a header line naming the mode, one line per
// move sorted by card path ("original TAB new"), and for a media-only plan
// that left files on the card a count line and one sorted line per file
// ("path TAB (left on the card)"). LF line ends; every path is written with
// velk::to_record_field, so a line break or TAB in a name keeps to its line.
std::string paths_table(const ClipPlan& plan);

// The transfer log's one-line summary of a media-only plan, without a line end:
// "media only - 2 media files flat under this folder, 1 file beside them by
// name; 1 file left on the card by choice, named in paths.tsv".
std::string decision_line(const ClipPlan& plan);

}  // namespace offload_core::clips
