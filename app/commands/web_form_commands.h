// Bodies of the commands that send the web-service forms and the phone alert.
#pragma once

#include "app/commands/dispatcher.h"

namespace torvel_offload {

void add_web_form_commands(CommandTable& table);

}  // namespace torvel_offload
