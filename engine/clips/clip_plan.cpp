/*
 * Turns a card's listing into a map from card path to destination path, and writes that map out as
 * text. A full-structure plan maps each path to itself. A media-only plan takes two passes: the
 * media stems of every folder are gathered first, since a sidecar may be listed before its media
 * file, and then each file joins a bundle or stays on the card. The bundles are placed one after
 * another against one shared set of taken names, so an earlier bundle keeps its stem and a later
 * one gives way.
 */
#include "engine/clips/clip_plan.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "common/text.h"
#include "engine/clips/eligibility.h"
#include "engine/clips/file_kinds.h"

namespace offload_core::clips {
namespace {

namespace fs = std::filesystem;

struct ListedFile {
  std::string rel;     // card-relative path, "/" form
  std::string folder;  // card-relative folder, "/" form, empty at the root
  std::string name;    // last component as text
};

struct BundleFile {
  std::string rel;
  std::string suffix;  // the name after the stem's bytes
};

using BundleKey = std::pair<std::string, std::string>;  // folder, stem

// Each folder's media stems, longest first, equal lengths in byte order, once each.
std::map<std::string, std::vector<std::string>> stems_by_folder(const std::vector<ListedFile>& listed) {
  std::map<std::string, std::vector<std::string>> stems;
  for (const auto& f : listed) {
    if (f.name.empty() || f.name.starts_with(".") || !is_media_name(f.name)) continue;
    // stem_of must find a stem for whatever is_media_name accepts, since the result is
    // dereferenced unchecked; media_only_plan relies on the same.
    stems[f.folder].emplace_back(*stem_of(f.name));
  }
  for (auto& [folder, list] : stems) {
    // Longest first lets a sidecar take the closest stem: with A001 and A001_B in one folder,
    // A001_B.xml joins A001_B, not A001.
    std::sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
      return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  return stems;
}

// A bundle's files in groups whose names differ in more than letter case
// (first files first). Only such a group can share one stem on a destination
// that ignores case; a later group is placed as a bundle of its own.
std::vector<std::vector<const BundleFile*>> case_blind_groups(const std::vector<BundleFile>& files) {
  // First fit: the suffixes .MP4, .xml and .XML give one group with .MP4 and .xml and a second
  // with .XML. The groups point into files, which must outlive them.
  std::vector<std::vector<const BundleFile*>> groups;
  std::vector<std::set<std::string>> suffixes;
  for (const auto& f : files) {
    std::string lower = velk::ascii_lower(f.suffix);
    std::size_t g = 0;
    while (g < groups.size() && suffixes[g].count(lower) != 0) ++g;
    if (g == groups.size()) {
      groups.emplace_back();
      suffixes.emplace_back();
    }
    groups[g].push_back(&f);
    suffixes[g].insert(lower);
  }
  return groups;
}

void place_group(const BundleKey& key, const std::vector<const BundleFile*>& group,
                 std::unordered_set<std::string>& taken, ClipPlan& plan) {
  const auto& [folder, stem] = key;
  // The prefix is part of the name tested, so a thumbnail cannot clash with a file outside
  // thumbs/.
  const std::string prefix = is_thumb_folder(folder) ? "thumbs/" : "";
  auto clashes = [&](const std::string& candidate) {
    for (const BundleFile* f : group)
      if (taken.count(velk::ascii_lower(prefix + candidate + f->suffix)) != 0) return true;
    return false;
  };
  std::string candidate = stem;
  // One clash renumbers the whole group, so sidecars keep their media's stem. If folders 100 and
  // 101 both hold C0001.MP4, the bundle of 100 is placed first and the file from 101 becomes
  // C0001_2.MP4.
  for (std::uint64_t n = 2; clashes(candidate); ++n) candidate = stem + "_" + std::to_string(n);
  if (candidate != stem) plan.renamed_bundles.emplace_back(folder + "/" + stem, candidate);
  for (const BundleFile* f : group) {
    std::string new_path = prefix + candidate + f->suffix;
    taken.insert(velk::ascii_lower(new_path));
    plan.moves.emplace(f->rel, std::move(new_path));
    ++plan.placed;
  }
}

ClipPlan media_only_plan(const std::vector<ListedFile>& listed) {
  ClipPlan plan;
  plan.media_only = true;
  const auto stems = stems_by_folder(listed);

  // The map is ordered, so bundles are placed by folder and then stem in byte order, and which
  // folder keeps the plain stem does not depend on the listing order.
  std::map<BundleKey, std::vector<BundleFile>> bundles;
  for (const auto& f : listed) {
    if (f.name.starts_with(".")) {
      plan.left.push_back(f.rel);
      continue;
    }
    if (is_media_name(f.name)) {
      ++plan.media;
      std::string stem(*stem_of(f.name));
      bundles[{f.folder, stem}].push_back({f.rel, f.name.substr(stem.size())});
      continue;
    }
    const std::string* joined = nullptr;
    if (auto it = stems.find(f.folder); it != stems.end()) {
      const std::string upper_name = velk::ascii_upper(f.name);
      for (const auto& stem : it->second)
        if (upper_name.starts_with(velk::ascii_upper(stem))) {
          joined = &stem;
          break;
        }
    }
    if (joined == nullptr) {
      plan.left.push_back(f.rel);
      continue;
    }
    // The suffix is cut by length and the media's spelling of the stem is used, so c0001m01.xml
    // beside C0001.MP4 is filed as C0001m01.xml. ASCII case folding keeps the byte count, so the
    // cut falls right after the matched stem.
    bundles[{f.folder, *joined}].push_back({f.rel, f.name.substr(joined->size())});
  }

  std::unordered_set<std::string> taken;
  for (const auto& [key, files] : bundles)
    for (const auto& group : case_blind_groups(files)) place_group(key, group, taken, plan);
  return plan;
}

std::string plural(std::uint64_t n) { return n == 1 ? "" : "s"; }

}  // namespace

std::optional<std::string_view> stem_of(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(0, dot);
}

velk::Result<ClipPlan> plan_for(const fs::path& card_root, const std::vector<fs::path>& files, bool media_only) {
  if (auto refusal = eligibility_for(card_root, media_only)) return velk::Error::invalid_input(*refusal);

  // A name that is not text could not be told apart from another once
  // converted; the run does not copy such a file at all.
  std::vector<ListedFile> listed;
  listed.reserve(files.size());
  for (const auto& file : files)
    if (velk::is_valid_utf8(file.native()))
      listed.push_back({velk::rel_name(file), velk::rel_name(file.parent_path()), velk::path_text(file.filename())});

  if (!media_only) {
    ClipPlan plan;
    for (const auto& f : listed) plan.moves.emplace(f.rel, f.rel);
    return plan;
  }
  return media_only_plan(listed);
}

std::string paths_table(const ClipPlan& plan) {
  std::string text = "# Velk - ";
  text += plan.media_only ? "Media only" : "Full card structure";
  text += ": where each file from the card was filed. original\tnew\n";
  for (const auto& [from, to] : plan.moves)
    text += velk::to_record_field(from) + "\t" + velk::to_record_field(to) + "\n";
  if (!plan.left.empty()) {
    text += "# " + std::to_string(plan.left.size()) + " file(s) left on the card, by choice (Media only)\n";
    // moves is already sorted by its map, but left is in listing order and the plan is const, so a
    // copy is sorted.
    std::vector<std::string> left = plan.left;
    std::sort(left.begin(), left.end());
    for (const auto& rel : left) text += velk::to_record_field(rel) + "\t(left on the card)\n";
  }
  return text;
}

std::string decision_line(const ClipPlan& plan) {
  // placed counts media and sidecars together: 3 placed with 2 media leave 1 beside them. The test
  // keeps the unsigned subtraction from wrapping.
  const std::uint64_t beside = plan.placed > plan.media ? plan.placed - plan.media : 0;
  const std::uint64_t left = plan.left.size();
  return "media only - " + std::to_string(plan.media) + " media file" + plural(plan.media) +
         " flat under this folder, " + std::to_string(beside) + " file" + plural(beside) +
         " beside them by name; " + std::to_string(left) + " file" + plural(left) +
         " left on the card by choice, named in paths.tsv";
}

}  // namespace offload_core::clips
