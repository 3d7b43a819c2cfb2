// The model codes the registry knows without any file.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace offload_core::registry {

struct BuiltinCamera {
  std::string_view code;
  std::string_view label;
};

inline constexpr std::size_t kBuiltinCameraCount = 123;

const std::array<BuiltinCamera, kBuiltinCameraCount>& builtin_cameras();

}  // namespace offload_core::registry
