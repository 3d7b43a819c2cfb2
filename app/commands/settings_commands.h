// Bodies of the page's commands that read and change the settings: the
// record itself, one setter per choice, the remembered lists (recent clients
// and projects, usual destinations, hidden drives, seen features) and the
// verified-offload counter. Every change is one locked read-change-write of
// the settings store, refused while the stored settings cannot be read.
#pragma once

#include "app/commands/dispatcher.h"
#include "app/commands/path_answers.h"

namespace torvel_offload {

// The settings commands; hide_drive waits for the drive as `limits` say.
void add_settings_commands(CommandTable& table, const PathLimits& limits = {});

}  // namespace torvel_offload
