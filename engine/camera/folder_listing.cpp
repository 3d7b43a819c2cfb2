/*
 * Lists folders and classifies their entries through the error_code forms of the filesystem calls,
 * so a failure they report becomes an empty, absent or false result.
 */
#include "engine/camera/folder_listing.h"

#include <system_error>

#include "common/text.h"

namespace offload_core::camera {

namespace fs = std::filesystem;

std::vector<fs::directory_entry> list_folder(const fs::path& folder) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // Testing ec first ends the loop on a failed open or step; entries gathered before the error are
  // kept.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) out.push_back(*it);
  return out;
}

std::optional<std::string> lower_extension(const fs::path& name) {
  const std::string text = velk::path_text(name.filename());
  const std::size_t dot = text.rfind('.');
  // Rejects "README", ".xml" and "clip."; "A.B.XML" gives "xml".
  if (dot == std::string::npos || dot == 0 || dot + 1 == text.size()) return std::nullopt;
  return velk::ascii_lower(std::string_view(text).substr(dot + 1));
}

bool listed_as_folder(const fs::directory_entry& entry) {
  std::error_code ec;
  const fs::file_status st = entry.symlink_status(ec);
  return !ec && fs::is_directory(st);
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace offload_core::camera
