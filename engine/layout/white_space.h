// Unicode white space (the White_Space property), for trimming names and values.
#pragma once

#include <string>
#include <string_view>

namespace offload_core::layout {

// The text without white space at either end. Ill-formed UTF-8 is never
// white space, so it is kept.
std::string_view trim_white_space(std::string_view text);

// True when the text is empty or only white space.
bool is_blank(std::string_view text);

}  // namespace offload_core::layout
