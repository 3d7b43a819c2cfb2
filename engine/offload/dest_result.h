// The outcome of one destination: for one file, or for a whole card.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace offload_core::offload {

struct DestResult {
  std::filesystem::path path;
  std::optional<std::string> error;  // absent when verified
  bool verified = false;
};

}  // namespace offload_core::offload
