// The recent-names lists of the settings (clients, projects): newest first,
// no repeats, capped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace offload_app::settings {

// Puts the trimmed value first, removing entries byte-for-byte equal to it,
// and cuts the list to `maximum` entries. A blank value changes nothing.
void push_recent(std::vector<std::string>& list, std::string_view value, std::size_t maximum);

}  // namespace offload_app::settings
