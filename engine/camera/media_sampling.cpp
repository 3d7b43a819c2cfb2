/*
 * Turns the make and model metadata of a few sampled files into one camera finding.
 * detect_from_media gathers paths through stills_in, first from the folder and then from its
 * sorted sub-folders, reads them with read_sample and tallies the answers as Vote entries. The
 * winning key goes to the registry first; without a label there, label_from_make_model picks a
 * maker rule, with generic_label as the last resort. No state outlives a call.
 */
#include "engine/camera/media_sampling.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>
#include <tuple>

#include "common/text.h"
#include "engine/camera/camera_labels.h"
#include "engine/camera/folder_listing.h"
#include "engine/camera/label_text.h"
#include "engine/camera/root_scan.h"
#include "common/white_space.h"
#include "engine/exif/read_make_model.h"
#include "engine/media/read_make_model.h"

namespace offload_core::camera {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// The tally of one distinct key among the samples; count decides first and newest breaks a tie.
struct Vote {
  std::string make;  // of the first sample with this key, untrimmed
  // The trimmed model, or the trimmed make when the file gives no model. Samples share a vote only
  // when this text matches exactly, case included.
  std::string key;
  std::size_t count = 0;
  // The latest modification time among the samples counted here; the epoch when no time could be
  // read, so such a vote loses a tie to a dated one.
  Clock::time_point newest{};
};

bool is_still_extension(std::string_view ext) {
  static constexpr std::array<std::string_view, 9> kStills = {"jpg", "jpeg", "nef", "arw", "rw2",
                                                             "cr2", "cr3", "raf", "dng"};
  return std::find(kStills.begin(), kStills.end(), ext) != kStills.end();
}

std::optional<exif::MakeModel> read_sample(const fs::path& file) {
  // A missing extension becomes empty text, which is not in kStills, so such a file goes to the
  // media reader.
  const auto ext = lower_extension(file).value_or("");
  return is_still_extension(ext) ? exif::read_make_model(file) : media::read_make_model(file);
}

// The file's modification time (links followed), or the epoch when unknown.
Clock::time_point modified_time(const fs::path& file) {
  // The error_code form does not throw, so an unreadable time costs a sample only its weight in a
  // tie, not its vote.
  std::error_code ec;
  const auto t = fs::last_write_time(file, ec);
  if (ec) return Clock::time_point{};
  // The file clock may count from another epoch and in another unit than the system clock, hence
  // both the conversion and the cast.
  return std::chrono::time_point_cast<Clock::duration>(std::chrono::file_clock::to_sys(t));
}

// Names beginning with "." are never camera media: the "._" companions a Mac
// writes beside every file (4 KiB, no metadata) would otherwise fill the
// samples, and dot-folders (.Trashes, .Spotlight-V100) hold no footage.
bool is_dot_name(const fs::path& path) { return path.filename().native().starts_with('.'); }

bool has(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// Joins the first word of the make to the key, cutting the maker word off the key's front so that
// it does not appear twice. Make "ACME Corp" with key "ACME X 10" gives word "ACME", model "X10"
// and label "Acme-X10".
std::optional<std::string> generic_label(std::string_view make, std::string_view key) {
  const std::string trimmed_make = trimmed(make);
  if (trimmed_make.empty()) return std::nullopt;
  // The maker word runs up to the first white-space character.
  std::string word;
  // Steps by whole code points, because white space outside ASCII takes several bytes; i and n
  // count bytes.
  for (std::size_t i = 0; i < trimmed_make.size();) {
    std::size_t n;
    if (velk::is_white_space(velk::decode_utf8_at(trimmed_make, i, &n))) break;
    word.append(trimmed_make, i, n);
    i += n;
  }
  std::string model = trimmed(key);
  // ASCII upper-casing keeps the byte count, so word.size() is also the right place to cut the
  // original model.
  if (velk::ascii_upper(model).starts_with(velk::ascii_upper(word)))
    model = trimmed(std::string_view(model).substr(word.size()));
  model = squeezed(model);
  const std::string maker = label_safe(capitalise(word));
  // A key that is just the maker word, as when detect_from_media falls back on the make, leaves no
  // model; the maker alone then avoids a label ending in "-".
  if (model.empty() || velk::ascii_iequals(model, word)) return maker;
  return maker + "-" + label_safe(model);
}

}  // namespace

std::vector<fs::path> stills_in(const fs::path& folder, std::size_t n) {
  std::vector<fs::path> out;
  for (const auto& entry : list_folder(folder)) {
    if (is_dot_name(entry.path())) continue;
    const auto ext = lower_extension(entry.path());
    if (ext && is_sample_extension(*ext)) out.push_back(entry.path());
  }
  // Sorting before the cut makes the choice depend on the paths and not on the order of the
  // listing.
  std::sort(out.begin(), out.end());
  if (out.size() > n) out.resize(n);
  return out;
}

// The first matching rule wins, so the order matters. The upper-case copies serve only the tests;
// the maker functions receive the key as it came.
std::optional<std::string> label_from_make_model(std::string_view make, std::string_view key) {
  const std::string MAKE = velk::ascii_upper(make);
  const std::string MODEL = velk::ascii_upper(key);
  if (has(MAKE, "NIKON") || MODEL.starts_with("NIKON")) return nikon_label(key);
  if (has(MAKE, "CANON") || MODEL.starts_with("CANON")) return canon_label(key);
  if (has(MAKE, "PANASONIC")) return panasonic_label(key);
  if (has(MAKE, "FUJI")) return fujifilm_label(key);
  if (has(MAKE, "BLACKMAGIC") || MODEL.starts_with("BLACKMAGIC")) return blackmagic_label(key);
  if (has(MAKE, "GOPRO")) return "GoPro-" + label_safe(squeezed(key));
  if (has(MAKE, "APPLE")) return "Apple-" + label_safe(squeezed(key));
  // Trimmed and not squeezed, so inner spaces survive as "-": "AB 12" gives "Sony-AB-12", where
  // the squeezing rules would give "AB12".
  if (has(MAKE, "SONY")) return "Sony-" + label_safe(trimmed(key));
  // "RED" can occur inside a longer make such as "SHARED", so a known model word is required too;
  // otherwise the generic rule decides.
  if (has(MAKE, "RED") && (has(MODEL, "KOMODO") || has(MODEL, "RAPTOR") || has(MODEL, "DSMC"))) {
    return "RED-" + label_safe(squeezed(key));
  }
  if (has(MAKE, "ARRI")) return "ARRI-" + label_safe(squeezed(key));
  return generic_label(make, key);
}

std::optional<Detection> detect_from_media(const fs::path& folder, const registry::CameraRegistry& registry) {
  std::vector<fs::path> samples = stills_in(folder, kSamplesPerFolder);
  std::vector<fs::path> subs;
  for (const auto& entry : list_folder(folder)) {
    if (!is_dot_name(entry.path()) && is_folder(entry.path())) subs.push_back(entry.path());
  }
  std::sort(subs.begin(), subs.end());
  for (const auto& sub : subs) {
    // Ends the listing of further sub-folders once the quota is full, and keeps the subtraction
    // below from wrapping.
    if (samples.size() >= kSamplesInAll) break;
    // The last sub-folder may get less than its share: with 11 samples held, min(3, 12 - 11) asks
    // for one.
    for (auto& p : stills_in(sub, std::min(kSamplesPerFolder, kSamplesInAll - samples.size()))) {
      samples.push_back(std::move(p));
    }
  }

  std::vector<Vote> votes;
  std::size_t sampled = 0;
  for (const auto& sample : samples) {
    const auto mm = read_sample(sample);
    if (!mm) continue;
    std::string key = mm->model ? trimmed(*mm->model) : std::string();
    if (key.empty() && mm->make) key = trimmed(*mm->make);
    if (key.empty()) continue;
    // Counts only files that gave a key, so the "of N" in the note leaves out files without
    // metadata.
    ++sampled;
    const Clock::time_point when = modified_time(sample);
    auto vote = std::find_if(votes.begin(), votes.end(), [&](const Vote& v) { return v.key == key; });
    if (vote != votes.end()) {
      ++vote->count;
      vote->newest = std::max(vote->newest, when);
    } else {
      votes.push_back(Vote{mm->make.value_or(""), std::move(key), 1, when});
    }
  }
  if (votes.empty()) return std::nullopt;

  // Most samples wins; then the newest file; then the model seen later.
  const Vote* winner = &votes.front();
  for (const Vote& v : votes) {
    // The tuple looks at newest only when the counts are equal. With >= a full tie goes to the
    // later vote; > would keep the earlier one.
    if (std::tie(v.count, v.newest) >= std::tie(winner->count, winner->newest)) winner = &v;
  }

  std::string note = votes.size() > 1 ? "model '" + winner->key + "' read from EXIF (" + std::to_string(winner->count) +
                                            " of " + std::to_string(sampled) +
                                            " sampled stills; mixed-model card, majority wins)"
                                      : "model '" + winner->key + "' read from EXIF";
  Detection d;
  d.confidence = Confidence::High;
  d.model_code = winner->key;
  d.is_card = true;
  if (auto label = registry.label_for(winner->key)) {
    d.label = *label;
    d.note = note + ", known as '" + *label + "'";
    return d;
  }
  auto label = label_from_make_model(winner->make, winner->key);
  // Without a label there is no finding at all, and callers go on to their folder-based labels.
  if (!label) return std::nullopt;
  d.label = std::move(*label);
  d.note = std::move(note);
  return d;
}

}  // namespace offload_core::camera
