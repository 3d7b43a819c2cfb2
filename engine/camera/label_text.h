// Text operations the camera label makers share. They act on characters
// (UTF-8 code points), not bytes; white space is Unicode White_Space.
#pragma once

#include <string>
#include <string_view>

namespace offload_core::camera {

// Leading and trailing white space removed.
std::string trimmed(std::string_view text);
// Every white-space character removed.
std::string squeezed(std::string_view text);
// Every character that is not an ASCII letter or digit becomes one "-":
// "ILCE 7M4" gives "ILCE-7M4", "É1" gives "-1".
std::string label_safe(std::string_view text);
// A maker word as the first half of a label: unchanged when it holds a
// lower-case letter, else its first character followed by the rest
// ASCII-lower-cased ("CANON" gives "Canon", "samsung" stays).
std::string capitalise(std::string_view word);

// Every occurrence of from replaced by to (from must not be empty).
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);
// text without prefix when it starts with it (exact case), else text.
std::string_view strip_prefix(std::string_view text, std::string_view prefix);

}  // namespace offload_core::camera
