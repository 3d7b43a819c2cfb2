// Bodies of the commands that send the web-service forms and the phone alert.
#pragma once

#include "app/commands/dispatcher.h"
#include "app/config/endpoints.h"

namespace torvel_offload {

// The four commands, sending to `endpoints` (the addresses built into the
// program unless a test gives a server of its own).
void add_web_form_commands(CommandTable& table,
                           const offload_app::config::Endpoints& endpoints = offload_app::config::built_in_endpoints());

}  // namespace torvel_offload
