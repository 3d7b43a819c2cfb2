// Trimming of Unicode white space, as typed settings and registry rows need it.
#pragma once

#include <string_view>

namespace offload_core::clips {

// The text without leading and trailing Unicode white space (the White_Space
// property: blank, tab, line ends, no-break space, ideographic space...).
// Bytes that are not valid UTF-8 count as text, never as white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace offload_core::clips
