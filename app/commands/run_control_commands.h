// Bodies of the page's run-control commands: cancel_offload, cancel_card,
// pause_card, resume_card.
#pragma once

#include "app/commands/dispatcher.h"

namespace torvel_offload {

void add_run_control_commands(CommandTable& table);

}  // namespace torvel_offload
