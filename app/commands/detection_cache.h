// Camera recognition for the page's questions about a card, with the card's
// registry identity, and the process-wide cache that spares the drive tray
// and the card set-up a fresh recognition for every question.
//
// The cache is keyed by the card folder's path and checked against the
// volume serial, so another card mounted at the same place is never taken
// for the first. Its lock is held only for lookups and stores, never while a
// card is read; two callers that miss together both recognise, the later
// store wins.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "engine/camera/detection.h"
#include "engine/registry/camera_registry.h"

namespace torvel_offload {

// Appended to the note of a camera named by the operator for a card
// without a model code.
inline constexpr const char* kNamedByVolumeNote = " (named by you, keyed on the volume serial)";

// What recognition needs from the system; tests replace each piece.
struct DetectionServices {
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> volume_serial;
  std::function<offload_core::camera::Detection(const std::filesystem::path&,
                                                const offload_core::registry::CameraRegistry&)>
      recognise;
  // The quick test for camera-card markers (reads folder names only).
  std::function<bool(const std::filesystem::path&)> has_card_structure;
  // Whether the folder is the top of a card's volume (see is_card_volume_root).
  std::function<bool(const std::filesystem::path&)> is_volume_root;

  // The drive layer and camera recognition of the running system.
  static const DetectionServices& live();
};

// A recognition with the key under which a name for the card's camera is
// registered: the model code, "vsn:" and the volume serial in 16 lower-case
// hexadecimal digits for a volume root without one, else none.
struct ResolvedSource {
  offload_core::camera::Detection detection;
  std::optional<std::string> identity;
  bool cached = false;  // answered from the cache
};

// The cache key of a folder: its path as text (bytes that are not UTF-8
// become U+FFFD) without trailing "/" or "\"; empty for a path made only of
// separators.
std::string cache_key(const std::filesystem::path& folder);

// True when the folder, trailing separators aside, is where a card's volume
// is mounted: a drive letter and colon, "/Volumes/<name>", a removable-media
// mount root ("/media/<user>/<name>", "/run/media/<user>/<name>",
// "/mnt/<name>"), or the mount point of a file system on a removable disk.
// Reads the mount table and sysfs, never the folder itself.
bool is_card_volume_root(const std::filesystem::path& folder);

// "vsn:" and the serial as 16 lower-case hexadecimal digits.
std::string volume_identity(std::uint64_t serial);

// Recognition and identity, never from the cache. A card at a volume root
// without a model code takes the name registered for its volume identity,
// or is marked as needing one. Blocks on the card.
ResolvedSource resolve_source(const std::filesystem::path& folder,
                              const offload_core::registry::CameraRegistry& registry,
                              const DetectionServices& services = DetectionServices::live());

// resolve_source answered from the cache when the folder's entry was made
// for the same volume serial and found a camera card; otherwise recognised
// afresh and stored. A folder without a readable serial is never cached.
ResolvedSource resolve_source_cached(const std::filesystem::path& folder,
                                     const offload_core::registry::CameraRegistry& registry,
                                     const DetectionServices& services = DetectionServices::live());

// The drive tray's question for one drive: (the folder is a camera card, its
// camera label), the label "Source_01" reported as none. An entry answers
// when made for the same serial and either without a size key or with this
// one. Without `force`, a folder that fails the quick structure test is
// stored and answered as no card without being recognised.
struct TrayDetection {
  bool is_card = false;
  std::optional<std::string> label;
};
TrayDetection detect_cached(const std::filesystem::path& folder, const offload_core::registry::CameraRegistry& registry,
                            bool force, std::optional<std::uint64_t> size_key,
                            const DetectionServices& services = DetectionServices::live());

// Empties the cache (after a camera is named, a drive ejected or a card
// wrapped or unwrapped).
void clear_detection_cache();

// Keeps only the entries whose key is in `keys` (the drives listed now); an
// empty set empties the cache.
void prune_detection_cache(const std::set<std::string>& keys);

}  // namespace torvel_offload
