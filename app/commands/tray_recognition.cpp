/*
 * Holds the one process-wide set of recognition hooks and hands it out as a shared, read-only
 * snapshot. Until set_tray_recognition is called, the hooks answer from the detection cache.
 */
#include "app/commands/tray_recognition.h"

#include <memory>
#include <mutex>
#include <set>

#include "app/commands/detection_cache.h"
#include "common/no_destructor.h"

namespace torvel_offload {
namespace {

// The running program answers from the detection cache, so a card is read
// once, not on every poll of the tray.
TrayRecognitionHooks default_hooks() {
  TrayRecognitionHooks hooks;
  hooks.detect = [](const std::string& path, const offload_core::registry::CameraRegistry& registry, bool force,
                    std::uint64_t size_key) {
    auto d = detect_cached(path, registry, force, size_key);
    return TrayRecognition{d.is_card, d.label};
  };
  hooks.keep_only = [](const std::vector<std::string>& listed_paths) {
    // The cache is pruned by its own keys, so the paths are translated first. An empty list of
    // drives gives an empty set of keys to keep.
    std::set<std::string> keys;
    for (const auto& p : listed_paths) keys.insert(cache_key(p));
    prune_detection_cache(keys);
  };
  hooks.forget_all = [] { clear_detection_cache(); };
  return hooks;
}

struct HookSlot {
  std::mutex mutex;
  std::shared_ptr<const TrayRecognitionHooks> hooks = std::make_shared<const TrayRecognitionHooks>(default_hooks());
};

HookSlot& slot() {
  static velk::NoDestructor<HookSlot> s;
  return *s;
}

}  // namespace

std::shared_ptr<const TrayRecognitionHooks> tray_recognition() {
  // The lock covers only the copying of the pointer. A slow `detect` therefore runs without it,
  // and a snapshot already handed out outlives a replacement.
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  return s.hooks;
}

void set_tray_recognition(TrayRecognitionHooks hooks) {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  s.hooks = std::make_shared<const TrayRecognitionHooks>(std::move(hooks));
}

}  // namespace torvel_offload
