/*
 * Decides which camera wrote a folder by testing markers in a fixed order, where the first that
 * applies settles the finding. try_detect does this for one folder, and detect_at_root_with
 * repeats it at each parent, so a start deep inside a card still reaches the markers at its top.
 * Special layouts go to sony_finding and contents_finding, other media to detect_from_media, with
 * structure-only labels as the fallback. has_card_structure is a separate yes-or-no test that does
 * not use these findings.
 */
#include "engine/camera/recognition.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <system_error>

#include "common/text.h"
#include "engine/camera/camera_labels.h"
#include "engine/camera/clip_xml.h"
#include "engine/camera/folder_listing.h"
#include "engine/camera/label_text.h"
#include "engine/camera/media_sampling.h"
#include "engine/camera/root_scan.h"
#include "engine/camera/volume_root.h"
#include "engine/clips/eligibility.h"
#include "engine/clips/folder_scan.h"

namespace offload_core::camera {
namespace {

namespace fs = std::filesystem;

// Looks at the entry itself and not at a link's target, so a dangling link counts as present. A
// failed lookup counts as absent.
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// The marker folder reached from `folder` through `names`, each matched
// case-blind as the media-only rules match them: a card copied to a
// case-sensitive drive may spell them "Private" or "dcim".
std::optional<fs::path> marker_folder(const fs::path& folder, std::initializer_list<std::string_view> names) {
  fs::path at = folder;
  for (std::string_view name : names) {
    // The exact spelling comes first, so it wins where a case-sensitive drive holds both "DCIM"
    // and "dcim". Each step starts from the folder found by the one before, and one missing step
    // means no marker.
    if (is_folder(at / name)) {
      at /= name;
    } else if (auto found = clips::child_dir_named(at, name)) {
      at = std::move(*found);
    } else {
      return std::nullopt;
    }
  }
  return at;
}

// The Sony model code: MEDIAPRO.XML first, then the per-clip M01.XML files.
std::optional<std::string> sony_model_code(const fs::path& sony) {
  if (auto code = read_xml_device_model(sony / "MEDIAPRO.XML")) return code;
  // This spelling stands when the loop below finds no folder called "clip" in any case.
  fs::path clip_folder = sony / "CLIP";
  for (const auto& entry : list_folder(sony)) {
    if (is_folder(entry.path()) && velk::ascii_iequals(velk::path_text(entry.path().filename()), "clip")) {
      clip_folder = entry.path();
      break;
    }
  }
  std::vector<fs::path> clip_files;
  for (const auto& entry : list_folder(clip_folder)) {
    // Upper-casing makes the test case-blind, so "c0001m01.xml" is taken as well.
    if (velk::ascii_upper(velk::path_text(entry.path())).ends_with("M01.XML")) clip_files.push_back(entry.path());
  }
  // In path order the first clip that names a model decides, and the files after it are not
  // opened.
  std::sort(clip_files.begin(), clip_files.end());
  for (const auto& file : clip_files) {
    if (auto code = read_xml_device_model(file)) return code;
  }
  return std::nullopt;
}

// Gives a finding in every case. Without a code the layout alone picks the label; a registered
// code gives its name with High confidence; an unregistered one is made into a label and flagged
// for registration. xdroot matters only when there is no code.
Detection sony_finding(const fs::path& sony, bool xdroot, const registry::CameraRegistry& registry) {
  const auto code = sony_model_code(sony);
  if (!code) return structural(xdroot ? "Sony-FX" : "Sony", Confidence::Medium, "Sony card, no model in metadata");
  Detection d;
  d.model_code = *code;
  d.is_card = true;
  if (auto label = registry.label_for(*code)) {
    d.label = *label;
    d.confidence = Confidence::High;
    d.note = "model '" + *code + "' read from card metadata, known as '" + *label + "'";
  } else {
    d.label = "Sony-" + label_safe(*code);
    d.confidence = Confidence::Medium;
    d.needs_registration = true;
    d.note = "camera '" + *code + "' is not registered yet - please give it a name";
  }
  return d;
}

Detection contents_finding(const fs::path& folder, const fs::path& contents, const registry::CameraRegistry& registry) {
  const auto clip = marker_folder(contents, {"CLIP"});
  // LASTCLIP.TXT alone is enough; without it CLIP and VIDEO must both be there. This is tested
  // before the CLIPS folders, as both layouts share the name CONTENTS.
  if (entry_exists(folder / "LASTCLIP.TXT") || (clip && marker_folder(contents, {"VIDEO"}))) {
    const auto model = clip_xml_model(clip.value_or(contents / "CLIP"));
    return structural(model ? panasonic_label(*model) : "Panasonic", Confidence::Medium,
                      "Panasonic P2 CONTENTS/ structure");
  }
  std::error_code ec;
  fs::directory_iterator probe(contents, ec);
  if (ec) return unnamed_card("CONTENTS/ card, maker not determined");
  for (const auto& entry : list_folder(contents)) {
    if (!is_folder(entry.path())) continue;
    // A prefix test, so "CLIPS001" passes while "CLIP" does not. The first folder that passes
    // settles the finding, because all paths below return: clip XML first, then sampled media,
    // then the bare maker.
    if (!velk::ascii_upper(velk::path_text(entry.path().filename())).starts_with("CLIPS")) continue;
    if (auto model = clip_xml_model(entry.path())) {
      return structural(canon_label(*model), Confidence::Medium,
                        "Canon Cinema EOS CONTENTS/CLIPS structure, model from clip XML");
    }
    if (auto media = detect_from_media(entry.path(), registry)) return *media;
    return structural("Canon", Confidence::Medium, "Canon Cinema EOS CONTENTS/CLIPS structure");
  }
  return unnamed_card("CONTENTS/ card, maker not determined");
}

// A DCIM sub-folder name such as 100CANON: three digits forming 100 or more.
bool is_numbered_dcim_folder(std::string_view name) {
  // Guards the three index reads below; a name of exactly three digits is accepted.
  if (name.size() < 3) return false;
  for (int i = 0; i < 3; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  // The first digit alone separates 100 to 999 from lower numbers: "099ABCDE" is refused.
  return name[0] != '0';
}

bool dcim_holds_camera_files(const fs::path& dcim) {
  if (!is_folder(dcim)) return false;
  for (const auto& entry : list_folder(dcim)) {
    if (listed_as_folder(entry)) {
      // The name is enough: the sub-folder is not opened, so an empty one counts too.
      if (is_numbered_dcim_folder(velk::path_text(entry.path().filename()))) return true;
    } else if (const auto ext = lower_extension(entry.path()); ext && is_sample_extension(*ext)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<Detection> try_detect(const fs::path& folder, const registry::CameraRegistry& registry) {
  // The first three tests return a finding whenever their folder exists. A card with both
  // PRIVATE/M4ROOT and DCIM is therefore decided here and never reaches the DCIM branch.
  if (auto sony = marker_folder(folder, {"PRIVATE", "M4ROOT"})) return sony_finding(*sony, false, registry);
  if (auto sony = marker_folder(folder, {"PRIVATE", "XDROOT"})) return sony_finding(*sony, true, registry);
  if (auto contents = marker_folder(folder, {"CONTENTS"})) return contents_finding(folder, *contents, registry);

  // One listing serves all the extension tests below, including maker_from_raw_ext.
  const RootScan scan = RootScan::of(folder);
  if (scan.has_folder_ext("rdc") || scan.has_folder_ext("rdm") || scan.has_file_ext("r3d")) {
    // Sampling reaches only this folder and its direct sub-folders. Clips nested deeper give no
    // model, and the structural label stands.
    if (auto media = detect_from_media(folder, registry)) return media;
    return structural("RED", Confidence::High, "RED .RDC/.R3D clip structure");
  }
  if (scan.has_file_ext("braw")) {
    if (auto media = detect_from_media(folder, registry)) return media;
    return structural("Blackmagic", Confidence::High, "Blackmagic RAW (.braw) files present");
  }
  if (scan.has_file_ext("insv") || scan.has_file_ext("insp")) {
    return structural("Insta360", Confidence::High, "Insta360 (.insv/.insp) files present");
  }
  if (scan.has_file_ext("ari")) return structural("ARRI", Confidence::Medium, "ARRIRAW (.ari) files present");
  if (auto dcim = marker_folder(folder, {"DCIM"})) {
    // Passes the DCIM folder and not its parent, so that numbered folders such as 100CANON are
    // direct sub-folders and get sampled.
    if (auto media = detect_from_media(*dcim, registry)) return media;
    if (auto maker = maker_from_dcim(*dcim)) {
      return structural(*maker, Confidence::Medium, "DCIM card, maker from folder marker");
    }
    return unnamed_card("DCIM camera card, maker marker not recognised");
  }
  if (auto media = detect_from_media(folder, registry)) {
    // detect_from_media marks its finding as a card, but loose media without any card layout only
    // tells the camera.
    media->is_card = false;
    return media;
  }
  if (auto maker = maker_from_raw_ext(scan)) {
    Detection d = structural(*maker, Confidence::Low, "distinctive RAW files present");
    d.is_card = false;
    return d;
  }
  return std::nullopt;
}

Detection detect_at_root_with(const fs::path& folder, const registry::CameraRegistry& registry,
                              const std::vector<std::string>& mount_points) {
  fs::path current = folder;
  while (true) {
    // Tried before the stop test, so the volume root itself is examined too.
    if (auto found = try_detect(current, registry)) return *found;
    if (is_volume_root(current, mount_points) || !current.has_parent_path()) break;
    fs::path parent = current.parent_path();
    // The parent of "/" is "/" again; without this test the walk could loop forever on a root
    // path.
    if (parent == current) break;
    current = std::move(parent);
  }
  return not_a_card("no known camera signature on the card; filing under Source_01");
}

Detection detect_at_root_with(const fs::path& folder, const registry::CameraRegistry& registry) {
  // The mount table is read once here for the whole walk, not at each step.
  return detect_at_root_with(folder, registry, system_mount_points());
}

// Stricter than try_detect in places: PRIVATE/M4ROOT without a CLIP folder, or a DCIM folder with
// neither numbered folders nor media files, gives a finding there but false here.
bool has_card_structure(const fs::path& folder) {
  if (marker_folder(folder, {"PRIVATE", "M4ROOT", "CLIP"}) || marker_folder(folder, {"PRIVATE", "XDROOT", "CLIP"}))
    return true;
  if (clips::contents_has_clips(folder)) return true;
  if (auto dcim = marker_folder(folder, {"DCIM"}); dcim && dcim_holds_camera_files(*dcim)) return true;
  if (clips::red_has_clips(folder)) return true;
  const RootScan scan = RootScan::of(folder);
  return scan.has_folder_ext("rdc") || scan.has_file_ext("braw") || scan.has_file_ext("insv") ||
         scan.has_file_ext("insp") || scan.has_file_ext("ari");
}

}  // namespace offload_core::camera
