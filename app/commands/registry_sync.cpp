/*
 * Gathers the destinations' camera registries into the local one, then shares the result back if
 * asked. Reads run one after another, each starting from the merge so far; the writes are all
 * started first and then waited for together.
 */
#include "app/commands/registry_sync.h"

#include "engine/dest/root_checks.h"
#include "engine/registry/camera_registry.h"

namespace torvel_offload {

namespace fs = std::filesystem;
namespace offload = offload_core::offload;
using offload_core::registry::CameraRegistry;

void sync_registry_with(const fs::path& local_registry, const std::vector<fs::path>& destinations, bool write_back,
                        const offload::CallWatch& watch) {
  namespace registry = offload_core::registry;
  auto merged = CameraRegistry::load(local_registry);
  std::vector<fs::path> accepted;
  for (const auto& dest : destinations)
    if (offload_core::dest::check_root(dest).ok()) accepted.push_back(dest);

  // In destination order, so that a later destination's rows win.
  std::vector<fs::path> answered;
  for (const auto& dest : accepted) {
    auto read = offload::call_watched<CameraRegistry>(
        [merged, file = registry::destination_registry_path(dest)](offload::Activity&) mutable {
          merged.merge_file(file);
          return merged;
        },
        watch);
    if (!read.answered()) continue;
    merged = std::move(*read.value);
    answered.push_back(dest);
  }
  (void)merged.write_to(local_registry);
  if (!write_back) return;

  offload::WatchedCalls<bool> writes(watch);
  // Only destinations whose read answered are written. Captured by value, so no call depends on
  // this function's locals.
  for (const auto& dest : answered)
    writes.start([merged, dest](offload::Activity&) {
      std::error_code ec;
      if (fs::is_directory(dest, ec)) (void)merged.write_to(registry::destination_registry_path(dest));
      return true;
    });
  (void)writes.wait_all();
}

}  // namespace torvel_offload
