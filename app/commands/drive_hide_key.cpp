/*
 * Turns a drive into the text it is hidden under: drive_hide_key reads the serial and hide_key_of
 * formats it, so 6699 gives "vol:1a2b".
 */
#include "app/commands/drive_hide_key.h"

#include <cstdio>

#include "engine/volume/volume_serial.h"

namespace torvel_offload {

std::string hide_key_of(const std::string& path, std::optional<std::uint64_t> serial) {
  if (!serial) return "path:" + path;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(*serial));
  return std::string("vol:") + hex;
}

std::string drive_hide_key(const std::string& path) {
  return hide_key_of(path, offload_core::volume::volume_serial(path));
}

}  // namespace torvel_offload
