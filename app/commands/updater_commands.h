// Bodies of the self-updater's commands, through which the page checks for
// a signed newer build, installs it in place and restarts into it:
//   updater_check                 -> null, or {"version", "notes"}
//   updater_download_and_install  {version} -> {"version"}; while it runs the
//                                 asking window receives "update-progress"
//                                 events {"event": "Started", "content_length"},
//                                 {"event": "Progress", "chunk_length"} and
//                                 {"event": "Finished"}
//   updater_relaunch              -> restarts (no reply), or an error when an
//                                 offload is running or no restart is possible
//   updater_open_download_page    {url} -> null; only https pages of the
//                                 maker's website are opened
#pragma once

#include <optional>

#include "app/commands/dispatcher.h"
#include "app/update/self_updater.h"

namespace torvel_offload {

void add_updater_commands(CommandTable& table);

// Points the updater commands at another server, key and program file
// (tests); none restores the built-in ones.
void set_updater_settings_for_tests(std::optional<offload_app::update::UpdaterSettings> settings);

}  // namespace torvel_offload
