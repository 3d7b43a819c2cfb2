// Sharing camera names between this computer's registry and the copies on
// the destinations.
#pragma once

#include <filesystem>
#include <vector>

namespace torvel_offload {

// Merges every accepted destination's registry copy into the local registry
// (later destinations win), writes the local registry back and, with
// write-back, writes the merged registry to every destination that is an
// existing folder. A destination's copy is read and written only on the
// destination's own drive, never through a link below its root. Every
// failure is ignored. Blocks on the drives.
void sync_registry_with(const std::filesystem::path& local_registry,
                        const std::vector<std::filesystem::path>& destinations, bool write_back);

}  // namespace torvel_offload
