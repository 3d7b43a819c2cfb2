// Where the volume queries look for the system's facts. The live one reads
// the running system; tests pass fixture roots and a fake resolver.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace offload_core::volume {

struct VolumeEnv {
  std::filesystem::path proc = "/proc";              // self/mountinfo
  std::filesystem::path sys = "/sys";                // dev/block/M:m
  std::filesystem::path udev_data = "/run/udev/data";
  std::filesystem::path dev = "/dev";                // device nodes, disk/by-uuid
  // Host name -> its addresses as numeric text (empty when it does not resolve).
  std::function<std::vector<std::string>(std::string_view)> resolve_host;
  // This computer's own interface addresses (numeric text) and host name, to
  // tell a share it serves itself from one on another machine. Unset: none.
  std::function<std::vector<std::string>()> own_addresses;
  std::function<std::optional<std::string>()> own_host_name;

  // The running system (process-wide, never destroyed).
  static const VolumeEnv& live();
};

}  // namespace offload_core::volume
