// Where the volume queries look for the system's facts. The live one reads
// the running system; tests pass fixture roots and a fake resolver.
#pragma once

#include <filesystem>
#include <functional>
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

  // The running system (process-wide, never destroyed).
  static const VolumeEnv& live();
};

}  // namespace offload_core::volume
