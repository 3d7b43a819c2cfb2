// The camera maker and model written inside a media file.
#pragma once

#include <optional>
#include <string>

namespace offload_core::exif {

// Both fields are trimmed and never empty when present.
struct MakeModel {
  std::optional<std::string> make;
  std::optional<std::string> model;

  bool empty() const { return !make && !model; }
  bool operator==(const MakeModel&) const = default;
};

}  // namespace offload_core::exif
