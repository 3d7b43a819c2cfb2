// Text limits counted in characters (Unicode scalar values), not bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace offload_app::http_client {

// The number of characters of UTF-8 text. Every byte that does not continue
// a sequence counts as one, so malformed bytes are never under-counted.
std::size_t scalar_count(std::string_view utf8);

// The first max_scalars characters of the text, never cutting one in half.
std::string_view first_scalars(std::string_view utf8, std::size_t max_scalars);

// The text without control characters (U+0000 to U+001F, U+007F to U+009F)
// except TAB, so it can stand in one HTTP header line.
std::string without_control_characters(std::string_view utf8);

}  // namespace offload_app::http_client
