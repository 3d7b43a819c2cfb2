/*
 * Gets the computer's names from two separate sources, the machine-info text and gethostname.
 * pretty_host_name only reads the file; pretty_host_name_from scans the text line by line and lets
 * unquote decode each value. A key set to nothing gives an empty string rather than none, so
 * callers must tell the two apart.
 */
#include "platform/desktop/host_name.h"

#include <unistd.h>

#include <cstring>

#include "platform/whole_file.h"

namespace velk::platform {
namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// An environment-file value: 'single quoted' taken as it stands, "double
// quoted" or bare with backslash escapes; bare values lose trailing blanks.
std::string unquote(std::string_view v) {
  std::string out;
  if (!v.empty() && v.front() == '\'') {
    std::size_t end = v.find('\'', 1);
    // For 'ab' the closing quote is at 3, so 3 - 1 = 2 characters are taken; with no closing quote
    // the rest of the line is.
    return std::string(v.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
  }
  const bool quoted = !v.empty() && v.front() == '"';
  if (quoted) v.remove_prefix(1);
  for (std::size_t i = 0; i < v.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as a character.
    if (v[i] == '\\' && i + 1 < v.size()) {
      out += v[++i];
    } else if (quoted && v[i] == '"') {
      // Whatever follows the closing quote on the line is ignored.
      return out;
    } else {
      out += v[i];
    }
  }
  if (!quoted)
    while (!out.empty() && blank(out.back())) out.pop_back();
  return out;
}

}  // namespace

std::optional<std::string> pretty_host_name_from(std::string_view text) {
  constexpr std::string_view kKey = "PRETTY_HOSTNAME";
  std::optional<std::string> found;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The line is taken off the text before any continue below, so every pass moves forward; a
    // last line without a line feed empties the text.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    if (line.rfind(kKey, 0) != 0) continue;
    line.remove_prefix(kKey.size());
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    // Also passes over longer keys that merely begin with this one, such as PRETTY_HOSTNAME_X.
    if (line.empty() || line.front() != '=') continue;
    line.remove_prefix(1);
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    found = unquote(line);
  }
  return found;
}

std::optional<std::string> pretty_host_name(const std::filesystem::path& machine_info) {
  Result<std::string> text = read_whole_file(machine_info);
  if (!text.ok()) return std::nullopt;
  return pretty_host_name_from(*text);
}

std::optional<std::string> host_name() {
  // gethostname is told of one byte less than there is, so the last stays zero and ends the text
  // even if a long name is cut off without a NUL.
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
  return std::string(buf, ::strnlen(buf, sizeof buf));
}

std::optional<std::string> short_host_name() {
  std::optional<std::string> name = host_name();
  if (name)
    if (std::size_t dot = name->find('.'); dot != std::string::npos) name->resize(dot);
  return name;
}

}  // namespace velk::platform
