// The machine's name as the hash list records it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace offload_core::mhl {

// The first usable of: the host name (trimmed of white space, invalid UTF-8
// replaced), COMPUTERNAME, HOSTNAME, "unknown".
std::string pick_machine_name(std::optional<std::string_view> host_name,
                              const std::optional<std::string>& computername_env,
                              const std::optional<std::string>& hostname_env);

// pick_machine_name from gethostname and the environment.
std::string machine_name();

}  // namespace offload_core::mhl
