// The key a drive hidden from the tray is remembered by. Hiding a drive and
// listing the drives must build it identically.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace torvel_offload {

// "vol:" and the volume serial in lower-case hexadecimal without leading
// zeros, or, without a serial, "path:" and the path exactly as given.
std::string hide_key_of(const std::string& path, std::optional<std::uint64_t> serial);

// hide_key_of with the serial of the volume holding `path`. Reads the
// volume's facts, so it can block on a drive that stopped answering.
std::string drive_hide_key(const std::string& path);

}  // namespace torvel_offload
