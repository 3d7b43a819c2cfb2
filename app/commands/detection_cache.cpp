/*
 * Works out which camera card a folder holds and under which identity its camera can be named. A
 * fresh answer comes from resolve_with, which recognises the folder and, for a volume root without
 * a model code, consults the registry. The two cached entry points read the volume serial first
 * and reach resolve_with through resolve_cached, sharing one map. The tray's entry point also
 * checks a size key and can store a folder as no card after the quick structure test alone.
 */
#include "app/commands/detection_cache.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "common/no_destructor.h"
#include "common/text.h"
#include "engine/camera/recognition.h"
#include "engine/volume/volume_serial.h"
#include "platform/drives/removable_mount.h"
#include "platform/mounts/media_roots.h"

namespace torvel_offload {
namespace {

namespace fs = std::filesystem;
using offload_core::camera::Detection;
using offload_core::registry::CameraRegistry;

struct CacheEntry {
  // None when the structure test rejected a folder without a readable serial. Such an entry never
  // answers, because lookups are made only with a serial in hand.
  std::optional<std::uint64_t> serial;
  // Set only by the tray's questions. None, as after resolve_source_cached stores a new entry,
  // matches whatever size the tray asks with.
  std::optional<std::uint64_t> size_key;
  std::optional<Detection> detection;  // none: the folder has no camera-card structure
  std::optional<std::string> identity;
};

struct DetectionCache {
  std::mutex mutex;
  std::map<std::string, CacheEntry> entries;
};

// Process-wide and never destroyed: recognitions run on detached threads.
DetectionCache& cache() {
  static velk::NoDestructor<DetectionCache> c;
  return *c;
}

std::string_view without_trailing_separators(std::string_view s) {
  while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
  return s;
}

// "/Volumes/<name>": exactly one component below /Volumes.
bool is_volumes_entry(std::string_view t) {
  constexpr std::string_view prefix = "/Volumes/";
  if (!t.starts_with(prefix)) return false;
  const std::string_view name = t.substr(prefix.size());
  return !name.empty() && name.find('/') == std::string_view::npos;
}

// The model code wins: a card that has one gets no volume identity, and its serial is not asked
// for. The serial comes through a callable so that an uncached caller reads it only once the
// folder has proved to be a volume root.
ResolvedSource resolve_with(const fs::path& folder, const CameraRegistry& registry, const DetectionServices& services,
                            const std::function<std::optional<std::uint64_t>()>& serial_of_folder) {
  ResolvedSource r;
  r.detection = services.recognise(folder, registry);
  if (r.detection.model_code) {
    r.identity = *r.detection.model_code;
    return r;
  }
  if (!services.is_volume_root(folder)) return r;
  const auto serial = serial_of_folder();
  if (!serial) return r;
  r.identity = volume_identity(*serial);
  if (auto named = registry.label_for(*r.identity)) {
    r.detection.label = *named;
    r.detection.note += kNamedByVolumeNote;
    r.detection.needs_registration = false;
  } else {
    r.detection.needs_registration = true;
  }
  return r;
}

// The cached resolution for a folder whose key and serial are known.
ResolvedSource resolve_cached(const fs::path& folder, const CameraRegistry& registry,
                              const DetectionServices& services, const std::string& key,
                              const std::optional<std::uint64_t>& serial) {
  // Hands over the serial already read, so the identity is built from the same serial the entry is
  // stored under.
  auto known = [&serial] { return serial; };
  if (!serial) return resolve_with(folder, registry, services, known);
  auto& c = cache();
  {
    std::lock_guard lock(c.mutex);
    auto it = c.entries.find(key);
    // Only an entry that found a card answers here. A folder stored as no card is recognised
    // again, although detect_cached would accept that same entry.
    if (it != c.entries.end() && it->second.serial == serial && it->second.detection &&
        it->second.detection->is_card) {
      return {*it->second.detection, it->second.identity, true};
    }
  }
  ResolvedSource r = resolve_with(folder, registry, services, known);
  std::lock_guard lock(c.mutex);
  // Replacing the entry must not lose the tray's size key: without it the new entry would answer
  // the tray for any size. A key left by another serial is dropped.
  std::optional<std::uint64_t> size_key;
  if (auto it = c.entries.find(key); it != c.entries.end() && it->second.serial == serial)
    size_key = it->second.size_key;
  c.entries[key] = CacheEntry{serial, size_key, r.detection, r.identity};
  return r;
}

TrayDetection tray_answer(const Detection& d) {
  TrayDetection t;
  t.is_card = d.is_card;
  if (d.label != offload_core::camera::kUnknownCameraLabel) t.label = d.label;
  return t;
}

}  // namespace

const DetectionServices& DetectionServices::live() {
  static velk::NoDestructor<DetectionServices> services(DetectionServices{
      [](const fs::path& p) { return offload_core::volume::volume_serial(p); },
      [](const fs::path& p, const CameraRegistry& r) { return offload_core::camera::detect_at_root_with(p, r); },
      [](const fs::path& p) { return offload_core::camera::has_card_structure(p); },
      [](const fs::path& p) { return is_card_volume_root(p); }});
  return *services;
}

std::string cache_key(const fs::path& folder) {
  const std::string text = velk::path_text(folder);
  return std::string(without_trailing_separators(text));
}

bool is_card_volume_root(const fs::path& folder) {
  const std::string_view t = without_trailing_separators(folder.native());
  if (t.empty()) return false;
  // "E:" and, with its separator trimmed, "E:\" both pass here. The text tests come before the two
  // that look at the system's mounts.
  if (t.size() == 2 && t[1] == ':') return true;
  if (is_volumes_entry(t)) return true;
  if (velk::platform::is_removable_mount_point(t)) return true;
  return velk::platform::is_removable_disk_mount_point(t);
}

std::string volume_identity(std::uint64_t serial) {
  // Sixteen digits and the terminating zero; serial 6699 gives "vsn:0000000000001a2b".
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(serial));
  return std::string("vsn:") + hex;
}

ResolvedSource resolve_source(const fs::path& folder, const CameraRegistry& registry,
                              const DetectionServices& services) {
  return resolve_with(folder, registry, services, [&] { return services.volume_serial(folder); });
}

ResolvedSource resolve_source_cached(const fs::path& folder, const CameraRegistry& registry,
                                     const DetectionServices& services) {
  return resolve_cached(folder, registry, services, cache_key(folder), services.volume_serial(folder));
}

TrayDetection detect_cached(const fs::path& folder, const CameraRegistry& registry, bool force,
                            std::optional<std::uint64_t> size_key, const DetectionServices& services) {
  const std::string key = cache_key(folder);
  const auto serial = services.volume_serial(folder);
  auto& c = cache();
  if (serial) {
    std::lock_guard lock(c.mutex);
    auto it = c.entries.find(key);
    // An entry stored with size 0 does not answer once the same serial is asked about with another
    // size. A matching entry answers even when `force` is set.
    if (it != c.entries.end() && it->second.serial == serial &&
        (!it->second.size_key || it->second.size_key == size_key)) {
      if (!it->second.detection) return {};
      return tray_answer(*it->second.detection);
    }
  }
  if (!force && !services.has_card_structure(folder)) {
    std::lock_guard lock(c.mutex);
    c.entries[key] = CacheEntry{serial, size_key, std::nullopt, std::nullopt};
    return {};
  }
  ResolvedSource r = resolve_cached(folder, registry, services, key, serial);
  if (serial) {
    std::lock_guard lock(c.mutex);
    // Looked up again because the lock was free during recognition: another thread may have
    // cleared the entry or stored one for a different serial, which must not receive this size.
    if (auto it = c.entries.find(key); it != c.entries.end() && it->second.serial == serial)
      it->second.size_key = size_key;
  }
  return tray_answer(r.detection);
}

void clear_detection_cache() {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  c.entries.clear();
}

void prune_detection_cache(const std::set<std::string>& keys) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  std::erase_if(c.entries, [&keys](const auto& entry) { return !keys.contains(entry.first); });
}

}  // namespace torvel_offload
