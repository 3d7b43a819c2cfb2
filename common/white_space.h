// Unicode white space (the White_Space property: blank, tab, line ends,
// no-break space, ideographic space...), for trimming names and values.
// Bytes that are not valid UTF-8 are never white space, so they are kept.
#pragma once

#include <string>
#include <string_view>

namespace velk {

bool is_white_space(char32_t c);

// The text without white space at either end.
std::string_view trim_white_space(std::string_view text);

// True when the text is empty or only white space.
bool is_blank(std::string_view text);

// True when the text holds a C0 or C1 control character (U+0000-U+001F,
// U+007F-U+009F). Ill-formed bytes are not control characters.
bool has_control_character(std::string_view text);

// The text with every white-space character removed, wherever it stands.
std::string remove_white_space(std::string_view text);

}  // namespace velk
