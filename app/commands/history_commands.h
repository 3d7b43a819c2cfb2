// Bodies of the page's commands on the offload history: read it, clear it.
#pragma once

#include "app/commands/dispatcher.h"

namespace torvel_offload {

void add_history_commands(CommandTable& table);

}  // namespace torvel_offload
