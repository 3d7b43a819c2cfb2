/*
 * Reads the kernel's mountinfo text and turns each well-formed line into an entry. The text is cut
 * at newlines, each line at blanks, and only then are the escapes in the text fields undone. That
 * order matters, because an unescaped blank inside a mount point would otherwise split the field
 * in two.
 */
#include "platform/mounts/mount_table.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace velk::platform {
namespace {

bool is_octal(char c) { return c >= '0' && c <= '7'; }

std::vector<std::string_view> split_blanks(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Succeeds only when the whole text is a number that fits the type: "12x", an empty text or an
// overflow fails.
template <class T>
bool parse_number(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

std::optional<MountEntry> parse_line(std::string_view line) {
  // id parent major:minor root mount-point options [optional fields...] - type source super-options
  auto f = split_blanks(line);
  std::size_t dash = 0;
  // Six fields always come before the optional ones, so the search for the separator starts after
  // them. A mount point named "-" is thus not mistaken for it, and 0 is free to mean that none was
  // found.
  for (std::size_t i = 6; i < f.size(); ++i) {
    if (f[i] == "-") {
      dash = i;
      break;
    }
  }
  // The type and the source must follow the separator; the super-options after them may be absent.
  if (dash == 0 || f.size() < dash + 3) return std::nullopt;
  MountEntry e;
  auto colon = f[2].find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  if (!parse_number(f[0], e.mount_id) || !parse_number(f[1], e.parent_id) ||
      !parse_number(f[2].substr(0, colon), e.dev_major) ||
      !parse_number(f[2].substr(colon + 1), e.dev_minor)) {
    return std::nullopt;
  }
  e.root = unescape_mount_field(f[3]);
  e.mount_point = unescape_mount_field(f[4]);
  e.mount_options = unescape_mount_field(f[5]);
  e.fs_type = unescape_mount_field(f[dash + 1]);
  e.source = unescape_mount_field(f[dash + 2]);
  if (f.size() > dash + 3) e.super_options = unescape_mount_field(f[dash + 3]);
  return e;
}

}  // namespace

std::string unescape_mount_field(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) &&
        is_octal(field[i + 2]) && is_octal(field[i + 3])) {
      // For "\040" this gives 0 * 64 + 4 * 8 + 0 = 32, a blank. Three octal digits reach 511, so a
      // value above 255 is no byte and its text stays as it is.
      int v = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      if (v <= 0xFF) {
        out.push_back(static_cast<char>(v));
        // Skips the three digits; the loop's own step passes the backslash.
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    // A last line without a newline runs to the end of the text.
    if (nl == std::string_view::npos) nl = text.size();
    if (auto e = parse_line(text.substr(pos, nl - pos))) out.push_back(std::move(*e));
    pos = nl + 1;
  }
  return out;
}

std::optional<std::vector<MountEntry>> read_mount_table(const std::filesystem::path& proc_root) {
  std::ifstream in(proc_root / "self" / "mountinfo", std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return parse_mountinfo(text.str());
}

}  // namespace velk::platform
