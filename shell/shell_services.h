// The shell's own services that the page may call besides commands: the
// self-updater and relaunching the program. Each is registered under its
// name and answers like a command (a reply or an error text, through the
// invocation's resolver). The page is offered only the services registered
// at start-up; a build without an updater offers none, and the page falls
// back to the download page.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "app/commands/dispatcher.h"

namespace velk::shell {

// Answers the pending update (its version and notes) or null.
inline constexpr const char* kUpdaterCheck = "updater.check";
// Downloads, verifies and installs the update of the version given
// ({"version": text}), reporting kUpdaterProgressEvent events ({"event":
// "Started", "content_length": n}, {"event": "Progress", "chunk_length": n},
// {"event": "Finished"}) to the calling window on the way.
inline constexpr const char* kUpdaterInstall = "updater.install";
inline constexpr const char* kUpdaterProgressEvent = "update-progress";
// Starts the program again and ends this one.
inline constexpr const char* kProcessRelaunch = "process.relaunch";

// Runs on the main thread; inv.command holds the service's name and
// inv.window the calling window's event sink.
using ShellService = std::function<void(torvel_offload::Invocation inv)>;
using ShellServices = std::map<std::string, ShellService>;

}  // namespace velk::shell
