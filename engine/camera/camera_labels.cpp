/*
 * Builds "Maker-Model" labels from model text, and names a maker from DCIM entry names or RAW
 * extensions. The label functions share one path: trim, drop the maker's own prefixes or rewrite
 * its generation marks, remove white space, then pass the rest through label_safe. Rewriting has
 * to come before label_safe, which turns characters such as "_" into dashes.
 */
#include "engine/camera/camera_labels.h"

#include <array>
#include <utility>

#include "common/text.h"
#include "engine/camera/folder_listing.h"
#include "engine/camera/label_text.h"

namespace offload_core::camera {
std::string nikon_label(std::string_view model) {
  std::string rest(model);
  // The maker name matches in either case, and only then is the rest upper-cased: "Nikon Z 6_2"
  // leaves " Z 6_2", then "Z6_2", then "Z6II".
  if (model.size() >= 5 && velk::ascii_upper(model.substr(0, 5)) == "NIKON") rest = velk::ascii_upper(model.substr(5));
  std::string text = squeezed(trimmed(rest));
  text = replace_all(replace_all(text, "_3", "III"), "_2", "II");
  return "Nikon-" + label_safe(text);
}

std::string canon_label(std::string_view model) {
  const std::string t = trimmed(model);
  std::string_view v = t;
  v = strip_prefix(strip_prefix(v, "Canon "), "CANON ");
  v = strip_prefix(strip_prefix(v, "EOS-"), "EOS ");
  // Runs before the squeeze because the patterns contain spaces. The first takes the spaces on
  // both sides, so "5D Mark IV" becomes "5DIV"; the second catches a "Mark " that opens the text.
  const std::string no_mark = replace_all(replace_all(v, " Mark ", ""), "Mark ", "");
  return "Canon-" + label_safe(squeezed(no_mark));
}

std::string panasonic_label(std::string_view model) {
  const std::string t = trimmed(model);
  std::string_view v = t;
  for (std::string_view prefix : {"DC-", "DMC-", "AG-", "AU-", "AJ-"}) {
    if (v.starts_with(prefix)) {
      v.remove_prefix(prefix.size());
      // At most one prefix is removed.
      break;
    }
  }
  const std::string roman = replace_all(replace_all(v, "M2X", "IIX"), "M2", "II");
  return "Panasonic-" + label_safe(squeezed(roman));
}

std::string fujifilm_label(std::string_view model) {
  return "Fujifilm-" + label_safe(replace_all(squeezed(trimmed(model)), "-", ""));
}

std::string blackmagic_label(std::string_view model) {
  const std::string t = trimmed(model);
  std::string_view v = t;
  v = strip_prefix(strip_prefix(v, "Blackmagic Design "), "Blackmagic ");
  const std::string rest = squeezed(v);
  // A bare "Blackmagic" has no trailing space for the prefix to match, so it arrives here whole
  // and would otherwise give "Blackmagic-Blackmagic".
  if (rest.empty() || velk::ascii_iequals(rest, "blackmagic")) return "Blackmagic";
  return "Blackmagic-" + label_safe(rest);
}

std::optional<std::string> maker_from_dcim(const std::filesystem::path& dcim) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kMarkers = {{
      {"CANON", "Canon"}, {"EOS", "Canon"}, {"NCZ", "Nikon"}, {"NIKON", "Nikon"},
      {"_PANA", "Panasonic"}, {"PANA", "Panasonic"}, {"FUJI", "Fujifilm"}, {"GOPRO", "GoPro"},
      {"DJI", "DJI"}, {"CAMERA01", "Insta360"}, {"INSTA", "Insta360"},
  }};
  std::vector<std::string> names;
  for (const auto& entry : list_folder(dcim))
    names.push_back(velk::ascii_upper(velk::path_text(entry.path().filename())));
  // Markers form the outer loop, so table order decides and not the order of the listing: a folder
  // holding both 100CANON and a DJI name gives Canon.
  for (const auto& [marker, maker] : kMarkers) {
    for (const auto& name : names) {
      if (name.find(marker) != std::string::npos) return std::string(maker);
    }
  }
  return std::nullopt;
}

std::optional<std::string> maker_from_raw_ext(const RootScan& scan) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kRaw = {{
      {"cr3", "Canon"}, {"crm", "Canon"}, {"nef", "Nikon"}, {"nev", "Nikon"},
      {"rw2", "Panasonic"}, {"raf", "Fujifilm"}, {"gpr", "GoPro"},
  }};
  // Table order settles a mix here too: cr3 beside nef gives Canon.
  for (const auto& [ext, maker] : kRaw) {
    if (scan.has_file_ext(ext)) return std::string(maker);
  }
  return std::nullopt;
}

}  // namespace offload_core::camera
