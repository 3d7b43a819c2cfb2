// The computer's name as alerts and card markers show it.
#pragma once

#include <optional>
#include <string>

namespace torvel_offload {

// The name the owner gave the computer (PRETTY_HOSTNAME), trimmed, when it
// is not blank; else the short host name; else empty text.
std::string machine_name_uncached();

// The same from the two facts (for tests).
std::string pick_machine_name(const std::optional<std::string>& pretty, const std::optional<std::string>& short_host);

// machine_name_uncached, worked out on the first call and then kept for the
// process (a rename of the computer meanwhile is not seen). Any thread.
const std::string& machine_name();

}  // namespace torvel_offload
