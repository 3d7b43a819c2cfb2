// Text helpers shared by every layer: lossy UTF-8 and card-relative names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velk {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool is_valid_utf8(std::string_view bytes);

// The bytes with every maximal ill-formed subsequence replaced by U+FFFD,
// the same substitution browsers and most UTF-8 decoders make.
std::string utf8_lossy(std::string_view bytes);

// A path as text for the operator and for files: invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);

// The last named component of a path as text ("/mnt/d1/" and "/mnt/d1/."
// give "d1"); empty when there is none (an empty path, "/", a path ending in "..").
std::string last_component_text(const std::filesystem::path& p);

// A card-relative name: path_text, with every "\" written as "/" on systems
// whose folder separator it is (on Linux it is an ordinary character of a
// name and stays).
std::string rel_name(const std::filesystem::path& p);

// The text made safe for one line of a plain-text log: TAB, LF and CR as
// \t, \n and \r; every other control character (C0, DEL, C1) as \xHH or
// \uHHHH, and the Unicode line and paragraph separators as \u2028 and
// \u2029. Everything else is kept as it is (a backslash too: the log is
// read by people); bytes that are not UTF-8 become U+FFFD.
std::string one_line(std::string_view text);

// A name, a path or a message as one field of a line-based record that the
// program writes and may read back (the journal, the card log, paths.tsv,
// wrap.log): "\" as "\\"; TAB, LF and CR as \t, \n and \r; every other
// control character (C0, DEL) and every byte that is not part of valid UTF-8
// as \xHH; the C1 controls and the Unicode line and paragraph separators as
// \uHHHH. Everything else is kept, so the field never breaks its line and
// from_record_field gives back exactly the bytes written.
std::string to_record_field(std::string_view bytes);

// Undoes to_record_field. A backslash that begins none of its escapes is
// kept as it stands, so a record written before names were escaped reads
// as it was written.
std::string from_record_field(std::string_view field);

// A card-relative name as the proof files and the run's sentences give it:
// rel_name when the name is valid UTF-8; otherwise its bytes as
// to_record_field writes them, so the name still says which file it is
// (such a file is never copied, so no copy bears the name).
std::string exact_name(const std::filesystem::path& p);

// Decodes the code point at text[i] and sets *len to its byte length; a byte
// that does not start a decodable sequence gives U+FFFD with length 1.
char32_t decode_utf8_at(std::string_view text, std::size_t i, std::size_t* len);

// ASCII-only lower- and upper-casing (file and folder names compare
// case-blind in ASCII only); every other byte unchanged.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);

// The value of one hexadecimal digit of either case, or -1.
int hex_digit_value(char c);

// Decimal digits with at most one leading "+", fitting 64 bits, as the
// journal and the card log store sizes and times; nothing otherwise.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

}  // namespace velk
