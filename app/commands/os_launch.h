// Handing an address or a file to the desktop: the page's outside links open
// in the operator's browser, folders and reports in the file manager or
// viewer the desktop chooses.
#pragma once

#include <string_view>

#include "common/result.h"
#include "platform/tool_runner.h"

namespace torvel_offload {

// Opens `target` (an address, or an absolute path) with the desktop's
// default handler through "gio open", started and not awaited: only a
// failure to start the opener is an error (the system's text). A target that
// is empty or begins with "-" is refused, since the opener would read it as
// an option.
velk::Status os_launch(std::string_view target,
                       velk::platform::ToolRunner& runner = *velk::platform::system_tool_runner());

}  // namespace torvel_offload
