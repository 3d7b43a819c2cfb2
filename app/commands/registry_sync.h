// Sharing camera names between this computer's registry and the copies on
// the destinations.
#pragma once

#include <filesystem>
#include <vector>

#include "engine/offload/watched_call.h"

namespace torvel_offload {

// Merges every accepted destination's registry copy into the local registry
// (later destinations win), writes the local registry back and, with
// write-back, writes the merged registry to every destination that is an
// existing folder. Every failure is ignored. Each destination is read and
// written on a thread of its own under `watch`: one that does not answer in
// time, or once the watch's stop is set, is left out, never waited for.
void sync_registry_with(const std::filesystem::path& local_registry,
                        const std::vector<std::filesystem::path>& destinations, bool write_back,
                        const offload_core::offload::CallWatch& watch);

}  // namespace torvel_offload
