// Bodies of the page's commands that reach outside the page: fitting the
// window to the screen, opening outside links, the disk-access questions,
// the computer's name and the end-of-queue desktop notification.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/commands/dispatcher.h"

namespace torvel_offload {

// The address open_url may hand to the browser: the text without
// surrounding white space, when it begins "http://" or "https://" (lower
// case) and holds no white space, double quote or control character; none
// otherwise.
std::optional<std::string> openable_url(std::string_view url);

void add_system_commands(CommandTable& table);

}  // namespace torvel_offload
