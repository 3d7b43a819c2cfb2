// Bodies of the commands that send the web-service forms and the phone alert.
#pragma once

#include <optional>

#include "app/commands/dispatcher.h"
#include "app/config/endpoints.h"

namespace torvel_offload {

// The four commands, sending to `endpoints` when a test gives a server of
// its own, else to the program's addresses (program_endpoints()).
void add_web_form_commands(CommandTable& table,
                           const std::optional<offload_app::config::Endpoints>& endpoints = std::nullopt);

}  // namespace torvel_offload
