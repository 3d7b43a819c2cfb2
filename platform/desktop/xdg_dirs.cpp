/*
 * Works out the user's download and data folders from HOME, the XDG variables and user-dirs.dirs.
 * download_dir and data_home both give none without HOME, even if an XDG variable is set.
 * download_dir passes the file's text to download_dir_from_user_dirs, which has quoted_folder
 * decode each matching value; if that yields nothing, the answer is "Downloads" under HOME. None
 * of this checks that the folder exists.
 */
#include "platform/desktop/xdg_dirs.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "common/text.h"
#include "platform/whole_file.h"

namespace velk::platform {
namespace fs = std::filesystem;
namespace {

std::optional<fs::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !is_valid_utf8(home)) return std::nullopt;
  return fs::path(home);
}

// An XDG_* variable that holds an absolute path; relative values are to be
// ignored by the conventions.
std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  // An empty variable has a NUL as its first character and so counts as unset.
  if (v == nullptr || v[0] != '/') return std::nullopt;
  return fs::path(v);
}

std::string_view skip_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// The quoted value of one line: "$HOME/x", "$HOME" or "/abs/path", with the
// shell escapes the file's writer puts before \ " $ and `.
std::optional<fs::path> quoted_folder(std::string_view value, const fs::path& home) {
  if (value.empty() || value.front() != '"') return std::nullopt;
  value.remove_prefix(1);
  std::string text;
  bool closed = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    // Taking the next character as it stands keeps an escaped quote from closing the value.
    if (c == '\\' && i + 1 < value.size()) {
      text += value[++i];
    } else if (c == '"') {
      closed = true;
      break;
    } else {
      text += c;
    }
  }
  // A value without its closing quote is refused whole rather than used in part.
  if (!closed) return std::nullopt;
  constexpr std::string_view kHome = "$HOME";
  fs::path folder;
  // Without the check for a slash or the end, "$HOMEWORK/x" would be read as the home folder
  // followed by "WORK/x".
  if (text.rfind(kHome, 0) == 0 && (text.size() == kHome.size() || text[kHome.size()] == '/')) {
    // Joining an absolute path with operator/ discards the left side, so "$HOME//x" must be cut
    // down to "x" or the result would be "/x".
    std::string rest = text.substr(kHome.size());
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    folder = rest.empty() ? home : home / rest;
  } else if (!text.empty() && text.front() == '/') {
    folder = text;
  } else {
    return std::nullopt;
  }
  // "/data/dl/" becomes "/data/dl", while the size test keeps "/" itself from becoming empty.
  std::string s = folder.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s);
}

}  // namespace

std::optional<fs::path> download_dir_from_user_dirs(std::string_view text, const fs::path& home) {
  constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR";
  std::optional<fs::path> found;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = skip_blanks(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.rfind(kKey, 0) != 0) continue;
    line = skip_blanks(line.substr(kKey.size()));
    if (line.empty() || line.front() != '=') continue;
    // The last usable line wins: a later line with a bad value leaves the earlier folder in place.
    if (auto folder = quoted_folder(skip_blanks(line.substr(1)), home)) found = std::move(folder);
  }
  return found;
}

std::optional<fs::path> download_dir() {
  std::optional<fs::path> home = home_dir();
  if (!home) return std::nullopt;
  fs::path config = absolute_env("XDG_CONFIG_HOME").value_or(*home / ".config");
  if (Result<std::string> text = read_whole_file(config / "user-dirs.dirs"); text.ok()) {
    // A file without a usable entry ends in the same default as a file that cannot be read.
    if (auto folder = download_dir_from_user_dirs(*text, *home)) return folder;
  }
  return *home / "Downloads";
}

std::optional<fs::path> data_home() {
  std::optional<fs::path> home = home_dir();
  if (!home) return std::nullopt;
  return absolute_env("XDG_DATA_HOME").value_or(*home / ".local/share");
}

}  // namespace velk::platform
