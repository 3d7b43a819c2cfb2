/*
 * Parses the text of two proof files into lists for the report. Both parsers walk the text with
 * next_line, which moves the caller's position forward, and skip lines they cannot use rather than
 * failing. parse_checksums handles the quoting of names itself and leaves the remaining fields to
 * read_fields.
 */
#include "app/report/proof_files.h"

#include "common/text.h"
#include "common/white_space.h"

namespace offload_app::report {
namespace {

// The line starting at pos, without its line feed and a carriage return
// before it; pos moves past the line feed.
std::string_view next_line(std::string_view text, std::size_t& pos) {
  std::size_t end = text.find('\n', pos);
  std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
  pos = end == std::string_view::npos ? text.size() : end + 1;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Size, hash, time and verdict after the name's comma.
bool read_fields(std::string_view rest, ListedFile& file) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    std::size_t comma = rest.find(',', start);
    fields.push_back(rest.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Hash and time are only required to be there; their content is not looked at. 10,h,t,yes gives
  // 10 bytes, verified; 10,h,t is refused.
  if (fields.size() < 4) return false;
  auto size = velk::parse_decimal_u64(velk::trim_white_space(fields[0]));
  if (!size) return false;
  file.bytes = *size;
  file.verified = velk::ascii_iequals(velk::trim_white_space(fields[3]), "yes");
  return true;
}

}  // namespace

std::vector<ListedFile> parse_checksums(std::string_view text) {
  std::vector<ListedFile> out;
  std::size_t pos = 0;
  (void)next_line(text, pos);  // the header
  while (pos < text.size()) {
    ListedFile file;
    if (text[pos] == '"') {
      // A quoted name runs to its closing quote, across line breaks.
      std::size_t i = pos + 1;
      bool closed = false;
      while (i < text.size()) {
        if (text[i] != '"') {
          file.name += text[i++];
        } else if (i + 1 < text.size() && text[i + 1] == '"') {
          // Two quotes in a row stand for one: "a""b" reads as a"b.
          file.name += '"';
          i += 2;
        } else {
          closed = true;
          ++i;
          break;
        }
      }
      if (!closed) {  // cut off: only this line is lost
        (void)next_line(text, pos);
        // pos had stayed at the opening quote, so the line skipped is the one where the name
        // began.
        continue;
      }
      pos = i;
      std::string_view rest = next_line(text, pos);
      // pos stood just after the closing quote, so the rest has to open with the comma before the
      // size.
      if (rest.empty() || rest.front() != ',') continue;
      if (read_fields(rest.substr(1), file)) out.push_back(std::move(file));
      continue;
    }
    std::string_view line = next_line(text, pos);
    std::size_t comma = line.find(',');
    if (comma == std::string_view::npos) continue;
    file.name = std::string(line.substr(0, comma));
    if (read_fields(line.substr(comma + 1), file)) out.push_back(std::move(file));
  }
  return out;
}

std::vector<std::string> left_on_card(std::string_view paths_tsv) {
  static constexpr std::string_view kMark = "\t(left on the card)";
  std::vector<std::string> out;
  for (std::size_t pos = 0; pos < paths_tsv.size();) {
    std::string_view line = next_line(paths_tsv, pos);
    // The length test keeps the subtraction from wrapping round on a line shorter than the mark.
    if (line.size() >= kMark.size() && line.substr(line.size() - kMark.size()) == kMark)
      out.push_back(velk::from_record_field(line.substr(0, line.size() - kMark.size())));
  }
  return out;
}

}  // namespace offload_app::report
