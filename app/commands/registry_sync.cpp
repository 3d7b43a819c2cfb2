#include "app/commands/registry_sync.h"

#include "engine/dest/root_checks.h"
#include "engine/registry/camera_registry.h"

namespace torvel_offload {

void sync_registry_with(const std::filesystem::path& local_registry,
                        const std::vector<std::filesystem::path>& destinations, bool write_back) {
  namespace registry = offload_core::registry;
  auto merged = registry::CameraRegistry::load(local_registry);
  std::vector<std::filesystem::path> accepted;
  for (const auto& dest : destinations)
    if (offload_core::dest::check_root(dest).ok()) accepted.push_back(dest);
  for (const auto& dest : accepted) merged.merge_destination(dest);
  (void)merged.write_to(local_registry);
  if (!write_back) return;
  for (const auto& dest : accepted) {
    std::error_code ec;
    if (std::filesystem::is_directory(dest, ec)) (void)merged.write_to_destination(dest);
  }
}

}  // namespace torvel_offload
