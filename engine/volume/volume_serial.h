// The volume serial: a 64-bit number that names one file system across
// insertions, folded from the file system's own UUID or serial.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "engine/volume/volume_env.h"

namespace offload_core::volume {

// The serial of the file system holding the nearest existing ancestor of
// `path`; none when it has no UUID (tmpfs, network shares), the UUID is all
// zeros, or the path cannot be reached. Never 0. Reads the udev database
// and may probe the device, so it can block on a drive that stopped answering.
std::optional<std::uint64_t> volume_serial(const std::filesystem::path& path,
                                           const VolumeEnv& env = VolumeEnv::live());

// The 16 bytes a UUID or serial text stands for. The text is hexadecimal
// digits with optional "-" separators ("3e6be9de-8139-...", "1234-ABCD",
// "0123456789ABCDEF"); its bytes are taken in the order written. A shorter
// serial (FAT and exFAT have 4 bytes, NTFS 8) is widened by zero bytes after
// it, so 1234-ABCD is 12 34 AB CD followed by twelve 00. None for text that
// is not an even number of hex digits, or longer than 16 bytes.
std::optional<std::array<std::uint8_t, 16>> uuid_bytes_from_text(std::string_view text);

// Folds 16 UUID bytes: lo = bytes 0..7 and hi = bytes 8..15, each read
// little-endian; the serial is lo XOR (hi rotated left by 1), with 0 given
// as 1. None for sixteen zero bytes.
std::optional<std::uint64_t> fold_uuid(const std::array<std::uint8_t, 16>& uuid);

}  // namespace offload_core::volume
