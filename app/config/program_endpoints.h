// The maker addresses the running program sends to: the built-in ones,
// unless a test run of the program pointed the web service at a server of
// its own on this machine.
#pragma once

#include <string_view>

#include "app/config/endpoints.h"

namespace offload_app::config {

// The built-in addresses, with the web service replaced when a test run
// asked for it.
Endpoints program_endpoints();

// Sends the forms to `base_url` from now on. Only the program's test switch
// calls this, once, before the window opens; it accepts nothing but a server
// on this machine ("http://" or "https://", then 127.0.0.1, [::1] or
// localhost, an optional port, nothing after), so a test switch can never
// carry what the operator types anywhere else. Answers false, changing
// nothing, for any other address.
bool use_local_web_service(std::string_view base_url);

}  // namespace offload_app::config
