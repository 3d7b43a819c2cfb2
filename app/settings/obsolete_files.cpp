/*
 * Deletes one leftover file from the data folder, using the error-code overloads so that file
 * system failures do not throw.
 */
#include "app/settings/obsolete_files.h"

#include <filesystem>

#include "app/settings/data_dir.h"

namespace offload_app::settings {

void remove_obsolete_gemini_key() {
  std::optional<std::filesystem::path> dir = data_dir();
  if (!dir) return;
  std::filesystem::path key = *dir / "gemini.key";
  std::error_code ec;
  // status follows links, so a link to a regular file passes; remove then deletes the link, not
  // its target.
  if (std::filesystem::is_regular_file(std::filesystem::status(key, ec))) {
    std::filesystem::remove(key, ec);
  }
}

}  // namespace offload_app::settings
