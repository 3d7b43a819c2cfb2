// Bodies of the page's drive and destination commands: drives, eject_drive,
// pick_source, pick_folder, source_sizes, destination_info, dest_presence,
// sync_registry_from_known.
#pragma once

#include <optional>
#include <string>

#include "app/commands/dispatcher.h"

namespace torvel_offload {

void add_drive_commands(CommandTable& table);

// Where the destination chooser opens for a remembered folder: the folder
// itself, or the nearest folder above it that exists and is not on an
// unplugged drive; none when there is no such folder. Blocks on the drive.
std::optional<std::string> picker_start_folder(const std::string& start);

}  // namespace torvel_offload
