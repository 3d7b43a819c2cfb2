// The wrap state of a mounted card, read from its first sector with ordinary
// rights (when the device can be opened at all).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "engine/fake_format/boot_sector.h"
#include "engine/volume/volume_env.h"

namespace offload_core::fake_format {

// The first 4096 bytes of the partition device of the volume that holds
// `path`; none when that volume is not mounted at a removable-media root
// ("/media/<user>/<name>"...), or its device cannot be found, opened or read whole.
std::optional<std::vector<std::uint8_t>> read_first_sector(
    const std::filesystem::path& path, const volume::VolumeEnv& env = volume::VolumeEnv::live());

// Readable, wrapped, wrapped not backed up, or unknown. An unreadable device
// counts as readable when the card's folder can be listed; so does a first
// sector of a file system the boot-sector test does not know (ext4, xfs...)
// when the system mounted it under a type and its folder lists. Unknown is
// left for a card that neither mounts as a file system nor reads as wrapped.
CardState card_state(const std::filesystem::path& card, const volume::VolumeEnv& env = volume::VolumeEnv::live());

// After a wrap: 1 when the first sector reads as wrapped of the asked kind,
// 0 when it does not, 2 when it cannot be read.
std::uint8_t verify_wrapped(const std::filesystem::path& card, bool not_backed_up,
                            const volume::VolumeEnv& env = volume::VolumeEnv::live());

}  // namespace offload_core::fake_format
