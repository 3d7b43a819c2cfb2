/*
 * Turns a tool runner into a function that opens one path through gio and reduces the outcome to
 * success or one error text.
 */
#include "app/commands/desktop_open.h"

#include <chrono>

#include "common/white_space.h"

namespace torvel_offload {

DesktopOpener desktop_opener(std::shared_ptr<velk::platform::ToolRunner> runner) {
  return [runner](const std::string& target) -> velk::Status {
    // gio returns once the handling application has been started.
    auto out = runner->run({"gio", "open", target}, std::chrono::seconds(30));
    if (!out.ok()) return out.error();
    if (out->succeeded()) return {};
    // What gio wrote to its error output wins; the fixed texts serve only when that is blank.
    std::string why(velk::trim_white_space(out->err));
    if (why.empty()) why = out->timed_out ? "the desktop did not answer in time" : "the desktop could not open it";
    return velk::Error::other(why);
  };
}

DesktopOpener desktop_opener() { return desktop_opener(velk::platform::system_tool_runner()); }

}  // namespace torvel_offload
