/*
 * Logs each camera code once in a tab-separated file. The public call cleans the code, reads the
 * file line by line looking for it, and appends a line only when the search finds nothing, so the
 * file itself is the only memory of what was seen.
 */
#include "app/settings/camera_sightings.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/settings/data_dir.h"
#include "common/white_space.h"
#include "common/time.h"
#include "platform/private_folders.h"

namespace offload_app::settings {
namespace fs = std::filesystem;
namespace {

std::string single_line_field(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

bool already_logged(const fs::path& file, std::string_view code) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened counts as holding no codes, so the first sighting goes on to
  // create it.
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    std::string_view first(line);
    // Without a tab, find gives npos and substr keeps the whole line as the first field.
    first = first.substr(0, first.find('\t'));
    if (velk::trim_white_space(first) == code) return true;
  }
  return false;
}

}  // namespace

void log_camera_sighting(std::string_view model_code, std::string_view detail) {
  // Line breaks and tabs turn into blanks before the trim, so a code made only of them ends up
  // empty and is not logged.
  std::string code(velk::trim_white_space(single_line_field(model_code)));
  if (code.empty()) return;
  std::optional<fs::path> dir = data_dir();
  if (!dir) return;
  fs::path file = *dir / "seen-cameras.tsv";
  if (already_logged(file, code)) return;
  std::error_code ec;
  velk::platform::create_private_directories(*dir, ec);
  std::int64_t secs = velk::now_unix().secs;
  std::string line = code + '\t' + single_line_field(detail) + '\t' + std::to_string(secs < 0 ? 0 : secs) + '\n';
  if (std::FILE* f = std::fopen(file.c_str(), "ab")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
}

}  // namespace offload_app::settings
