// Opening a file or folder the way the desktop would on a double-click
// ("gio open", an argument vector, never a shell).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/result.h"
#include "platform/tool_runner.h"

namespace torvel_offload {

// Opens one path with the desktop; answers nothing or the error text. The
// path is handed over byte for byte, so a folder whose name is not UTF-8
// still opens.
using DesktopOpener = std::function<velk::Status(const std::string& target)>;

// The desktop's opener run through the given tool runner: "gio open TARGET".
// Fails with the system's text when gio cannot be started, and with gio's
// own message when it cannot open the target.
DesktopOpener desktop_opener(std::shared_ptr<velk::platform::ToolRunner> runner);
DesktopOpener desktop_opener();

}  // namespace torvel_offload
