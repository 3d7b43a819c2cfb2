/*
 * Starts the desktop's opener for one target.
 */
#include "app/commands/os_launch.h"

#include <string>

namespace torvel_offload {

velk::Status os_launch(std::string_view target, velk::platform::ToolRunner& runner) {
  // The empty test comes first because front() on an empty view is undefined.
  if (target.empty() || target.front() == '-')
    return velk::Error::invalid_input("there is nothing to open at \"" + std::string(target) + "\"");
  return runner.start({"gio", "open", std::string(target)});
}

}  // namespace torvel_offload
