#include "app/commands/installer_commands.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/settings_store.h"
#include "common/text.h"
#include "platform/desktop/trash.h"
#include "platform/desktop/xdg_dirs.h"

namespace torvel_offload {
namespace {

namespace fs = std::filesystem;
namespace settings = offload_app::settings;
using settings::Settings;

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

void remember_offered(Settings& s, const std::string& name) {
  if (!contains(s.installers_offered, name)) s.installers_offered.push_back(name);
}

bool is_file(const fs::path& p) {  // following a link
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The files of the Downloads folder that a listed path stands for. The list
// shows names as text, so a name whose bytes are not UTF-8 comes back with
// U+FFFD in their place: such a path stands for every file of the folder
// whose name reads the same.
std::vector<fs::path> files_listed_as(const fs::path& downloads, const fs::path& listed) {
  if (is_file(listed)) return {listed};
  const std::string name = listed.filename().string();
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(downloads, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string raw = it->path().filename().string();
    if (!velk::is_valid_utf8(raw) && velk::utf8_lossy(raw) == name && is_file(it->path())) out.push_back(it->path());
  }
  return out;
}

velk::Result<Json> find_leftover_installers(const ArgReader&, const std::shared_ptr<EventSink>&) {
  Json reply = Json::array();
  std::optional<fs::path> downloads = velk::platform::download_dir();
  if (!downloads) return reply;
  const std::vector<std::string> offered = settings::load().installers_offered;
  std::vector<std::pair<std::string, std::string>> found;  // name, path
  std::error_code ec;
  fs::directory_iterator it(*downloads, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& p = it->path();
    std::string name = velk::utf8_lossy(p.filename().string());
    if (is_velk_installer_name(name) && !contains(offered, name) && is_file(p))
      found.emplace_back(std::move(name), velk::path_text(p));
  }
  std::sort(found.begin(), found.end());
  for (auto& [name, path] : found) reply.push_back(Json{{"path", path}, {"name", name}});
  return reply;
}

velk::Result<Json> remove_installers(const ArgReader& a, const std::shared_ptr<EventSink>&) {
  auto paths = a.required<std::vector<std::string>>("paths", decode_text_list);
  if (!paths.ok()) return paths.error();
  std::optional<fs::path> downloads = velk::platform::download_dir();
  if (!downloads) return velk::Error::invalid_input("no Downloads folder");
  const std::optional<fs::path> trash = velk::platform::home_trash_dir();

  std::uint32_t moved = 0;
  bool loaded = false;
  velk::Status saved = settings::modify([&](Settings& s) {
    loaded = true;
    for (const std::string& text : *paths) {
      const fs::path file(text);
      const std::string name = file.filename().string();
      if (name.empty() || !is_velk_installer_name(name)) continue;
      if (file.parent_path() != *downloads) continue;
      const std::vector<fs::path> files = files_listed_as(*downloads, file);
      if (files.empty()) continue;
      // A file that cannot be moved (a Trash on another file system) stays
      // where it is; it is still offered only once.
      for (const fs::path& found : files)
        if (trash && velk::platform::move_to_trash(found, *trash).ok()) ++moved;
      remember_offered(s, name);
    }
  });
  // Only a refusal to touch unreadable settings is the reply; a failed save
  // after the files moved is not.
  if (!loaded) return saved.error();
  return Json(moved);
}

velk::Result<Json> mark_installers_offered(const ArgReader& a, const std::shared_ptr<EventSink>&) {
  auto names = a.required<std::vector<std::string>>("names", decode_text_list);
  if (!names.ok()) return names.error();
  velk::Status saved = settings::modify([&](Settings& s) {
    for (const std::string& name : *names)
      if (is_velk_installer_name(name)) remember_offered(s, name);
  });
  if (!saved.ok()) return saved.error();
  return Json(nullptr);
}

}  // namespace

bool is_velk_installer_name(std::string_view name) {
  const std::string lower = velk::ascii_lower(name);
  if (lower.size() <= 4 || !lower.starts_with("velk_")) return false;
  if (lower.ends_with(".dmg")) return lower.find("_aarch64") != std::string::npos;
  if (lower.ends_with(".exe")) return lower.find("-setup") != std::string::npos;
  return false;
}

void add_installer_commands(CommandTable& table) {
  table["find_leftover_installers"] = {CommandKind::Sync, find_leftover_installers};
  table["remove_installers"] = {CommandKind::Sync, remove_installers};
  table["mark_installers_offered"] = {CommandKind::Sync, mark_installers_offered};
}

}  // namespace torvel_offload
