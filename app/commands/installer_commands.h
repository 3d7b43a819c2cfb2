// Bodies of the page's commands that tidy up the program's own installers
// left in the Downloads folder: list them, move them to the Trash, or
// remember that the operator said no. Each file name is offered once.
#pragma once

#include <string_view>

#include "app/commands/dispatcher.h"
#include "app/commands/path_answers.h"

namespace torvel_offload {

// A file name of the program's installers: in ASCII lower case, "velk_"
// followed by a name ending ".dmg" that holds "_aarch64", or ending ".exe"
// that holds "-setup".
bool is_velk_installer_name(std::string_view name);

// Listing and moving look into the Downloads folder off the window's thread
// and answer within `limits`.
void add_installer_commands(CommandTable& table, const PathLimits& limits = {});

}  // namespace torvel_offload
