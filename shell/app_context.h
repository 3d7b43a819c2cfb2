// Everything the program carries about itself: name, version, the window.
#pragma once

#include "shell/main_window.h"

namespace velk::shell {

inline constexpr const char* kProductName = "Velk";

// The window configuration, with the web view's storage under the user's
// data and cache folders.
WindowConfig build_window_config();

}  // namespace velk::shell
