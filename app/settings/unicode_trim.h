// Trimming with the Unicode notion of white space, as the stored files of the
// app services expect (a no-break space around a name is white space too).
#pragma once

#include <string>
#include <string_view>

namespace offload_app::settings {

// The text without leading and trailing characters of the Unicode White_Space
// property. Bytes that are not valid UTF-8 are never treated as white space.
std::string_view trim_unicode(std::string_view text);

// True when the text is empty or holds only Unicode white space.
bool is_blank(std::string_view text);

}  // namespace offload_app::settings
