// Unicode White_Space handling for texts read from camera metadata.
#pragma once

#include <string>
#include <string_view>

namespace offload_core::exif {

// True for the code points of the Unicode White_Space property.
bool is_white_space(char32_t c);

// Leading and trailing White_Space removed. Expects UTF-8; a stray byte that
// does not decode is kept as it stands.
std::string_view trim_white_space(std::string_view text);

// Every White_Space character removed, wherever it stands.
std::string remove_white_space(std::string_view text);

// Decodes the code point at text[i] (well-formed UTF-8 expected) and sets
// *len to its byte length; an undecodable byte gives U+FFFD with length 1.
char32_t decode_utf8_at(std::string_view text, std::size_t i, std::size_t* len);

}  // namespace offload_core::exif
