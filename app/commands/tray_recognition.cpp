#include "app/commands/tray_recognition.h"

#include <memory>
#include <mutex>

#include "common/no_destructor.h"
#include "engine/camera/recognition.h"

namespace torvel_offload {
namespace {

TrayRecognitionHooks default_hooks() {
  TrayRecognitionHooks hooks;
  hooks.detect = [](const std::string& path, const offload_core::registry::CameraRegistry& registry, bool force,
                    std::uint64_t) { return recognise_uncached(path, registry, force); };
  hooks.keep_only = [](const std::vector<std::string>&) {};
  hooks.forget_all = [] {};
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
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  return s.hooks;
}

void set_tray_recognition(TrayRecognitionHooks hooks) {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  s.hooks = std::make_shared<const TrayRecognitionHooks>(std::move(hooks));
}

TrayRecognition recognise_uncached(const std::string& path, const offload_core::registry::CameraRegistry& registry,
                                   bool force) {
  if (!force && !offload_core::camera::has_card_structure(path)) return {};
  auto d = offload_core::camera::detect_at_root_with(path, registry);
  TrayRecognition r;
  r.is_card = d.is_card;
  if (d.label != offload_core::camera::kUnknownCameraLabel) r.camera = d.label;
  return r;
}

}  // namespace torvel_offload
