// Bodies of the page's drive and destination commands: drives, eject_drive,
// pick_source, pick_folder, source_sizes, destination_info, dest_presence,
// sync_registry_from_known.
#pragma once

#include <optional>
#include <string>

#include "app/commands/dispatcher.h"
#include "app/commands/path_answers.h"

namespace torvel_offload {

// The drive commands; those that look at a path wait for it as `limits` say.
void add_drive_commands(CommandTable& table, const PathLimits& limits = {});

// Where the destination chooser opens for a remembered folder: the folder
// itself, or the nearest folder above it that exists and is not on an
// unplugged drive; none when there is no such folder. Blocks on the drive.
std::optional<std::string> picker_start_folder(const std::string& start);

}  // namespace torvel_offload
