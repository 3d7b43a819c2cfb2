// What the drive tray and the wrap commands ask of camera recognition: is
// this drive a camera card and which camera, and the moments at which earlier
// answers stop being trusted (a drive left the list, a card was wrapped,
// unwrapped or ejected).
//
// The answers come through process-wide hooks, by default the detection
// cache, so that the tray reads a card once, not on every 2.5-second poll;
// tests replace them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/registry/camera_registry.h"

namespace torvel_offload {

struct TrayRecognition {
  bool is_card = false;
  std::optional<std::string> camera;  // none for no known camera ("Source_01")
};

struct TrayRecognitionHooks {
  // Recognises the drive at `path`. `force` skips the quick card-structure
  // test; `size_key` is the drive's total size. Blocks on the drive.
  std::function<TrayRecognition(const std::string& path, const offload_core::registry::CameraRegistry& registry,
                                bool force, std::uint64_t size_key)>
      detect;
  // Forget every answer except those for these drive paths.
  std::function<void(const std::vector<std::string>& listed_paths)> keep_only;
  // Forget every answer.
  std::function<void()> forget_all;
};

// The hooks in force. Set at start-up; a caller keeps the set it was given
// for the whole of its question.
std::shared_ptr<const TrayRecognitionHooks> tray_recognition();
void set_tray_recognition(TrayRecognitionHooks hooks);

}  // namespace torvel_offload
