/*
 * Finds the program's installers in the Downloads folder, moves chosen ones to the Trash and keeps
 * the names already offered in the settings. The page first asks for the list, which leaves out
 * the names already offered, then either removes files by path or marks names as offered. Both of
 * these answers add to the same settings list, so a later listing skips those names. Work on the
 * folder runs as a question with a time limit, and a question without an answer in time becomes an
 * error.
 */
#include "app/commands/installer_commands.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/path_answers.h"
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

// Keeps the list free of duplicates, so the same name may come from a removal and from a refusal.
void remember_offered(Settings& s, const std::string& name) {
  if (!contains(s.installers_offered, name)) s.installers_offered.push_back(name);
}

// The error_code form answers false for a missing or unreadable file instead of throwing.
bool is_file(const fs::path& p) {  // following a link
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The Downloads folder may sit on a share that stopped answering: both
// commands that look into it run off the window's thread, their look as a
// question of the deadline probe.
velk::Result<Json> find_leftover_installers(const ArgReader&, const PathLimits& limits) {
  Json reply = Json::array();
  // Without a Downloads folder there is nothing to offer, so the reply is an empty list; the
  // removal treats the same case as an error.
  std::optional<fs::path> downloads = velk::platform::download_dir();
  if (!downloads) return reply;
  const std::vector<std::string> offered = settings::load().installers_offered;
  using Found = std::vector<std::pair<std::string, std::string>>;  // name, path
  // The folder and the names are captured as copies, so the look does not lean on this call's
  // local variables.
  const auto found = answer_within<Found>("leftover_installers", downloads->string(), limits.answer,
                                          [folder = *downloads, offered] {
                                            Found out;
                                            std::error_code ec;
                                            fs::directory_iterator it(folder, ec);
                                            // A folder that cannot be opened gives no entries, and
                                            // an error part way ends the loop with what was found
                                            // so far.
                                            for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
                                              const fs::path& p = it->path();
                                              // The name goes into a JSON reply, which must be
                                              // valid UTF-8, while a file name may hold other
                                              // bytes.
                                              std::string name = velk::utf8_lossy(p.filename().string());
                                              // The name checks come first, so the file system is
                                              // asked only about files that could be listed.
                                              if (is_velk_installer_name(name) && !contains(offered, name) &&
                                                  is_file(p))
                                                out.emplace_back(std::move(name), velk::path_text(p));
                                            }
                                            // Directory order is unspecified; sorting by name,
                                            // then path, gives the page a steady order.
                                            std::sort(out.begin(), out.end());
                                            return out;
                                          });
  if (!found)
    return velk::Error::other(did_not_answer(velk::path_text(*downloads), limits.answer,
                                             "no leftover installer was looked for"));
  for (const auto& [name, path] : *found) reply.push_back(Json{{"path", path}, {"name", name}});
  return reply;
}

velk::Result<Json> remove_installers(const ArgReader& a, const PathLimits& limits) {
  auto paths = a.required<std::vector<std::string>>("paths", decode_text_list);
  if (!paths.ok()) return paths.error();
  std::optional<fs::path> downloads = velk::platform::download_dir();
  if (!downloads) return velk::Error::invalid_input("no Downloads folder");
  // Refused settings move nothing.
  if (!settings::load_checked().may_write_back) return velk::Error::other(std::string(settings::kSettingsUnreadable));

  // Paths that do not qualify are dropped silently and the rest go on. A file must sit directly in
  // Downloads: one in a subfolder has another parent and is skipped. The paths are compared as
  // text, without asking the file system.
  std::vector<fs::path> asked;
  for (const std::string& text : *paths) {
    const fs::path file(text);
    const std::string name = file.filename().string();
    if (name.empty() || !is_velk_installer_name(name)) continue;
    if (file.parent_path() != *downloads) continue;
    asked.push_back(file);
  }
  // The files are moved outside the settings lock, so a folder that does
  // not answer never holds a settings change of the window's.
  struct Moved {
    // Counts only the files that reached the Trash, and is the command's reply.
    std::uint32_t moved = 0;
    std::vector<std::string> offered;  // names of the files that were there
  };
  // With no Trash folder nothing is moved and the reply is 0, yet the names of the files present
  // are still remembered.
  const std::optional<fs::path> trash = velk::platform::home_trash_dir();
  // The question's name carries the whole list of paths, so calls for different lists do not share
  // a name.
  const auto done = answer_within<Moved>(
      "remove_installers:" + Json(*paths).dump(), downloads->string(), limits.answer, [asked, trash] {
        Moved m;
        for (const fs::path& file : asked) {
          // A file already gone is neither counted nor remembered. Of three files asked for, with
          // one gone and one that cannot be moved, moved is 1 and offered holds two names.
          if (!is_file(file)) continue;
          // A file that cannot be moved (a Trash on another file system)
          // stays where it is; it is still offered only once.
          if (trash && velk::platform::move_to_trash(file, *trash).ok()) ++m.moved;
          m.offered.push_back(file.filename().string());
        }
        return m;
      });
  if (!done)
    return velk::Error::other(did_not_answer(velk::path_text(*downloads), limits.answer,
                                             "no installer was moved to the Bin"));
  // A failed save after the files moved is not the reply.
  (void)settings::modify([&](Settings& s) {
    for (const std::string& name : done->offered) remember_offered(s, name);
  });
  return Json(done->moved);
}

// Names that are not installer names are ignored without an error, so they never reach the
// settings. Here a failed save is the reply, since saving is the whole task.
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

// "Velk_2_aarch64.dmg" and "velk_2-setup.exe" pass; "velk_2_x64.dmg" fails for want of "_aarch64",
// and any other ending fails.
bool is_velk_installer_name(std::string_view name) {
  const std::string lower = velk::ascii_lower(name);
  if (lower.size() <= 4 || !lower.starts_with("velk_")) return false;
  if (lower.ends_with(".dmg")) return lower.find("_aarch64") != std::string::npos;
  if (lower.ends_with(".exe")) return lower.find("-setup") != std::string::npos;
  return false;
}

void add_installer_commands(CommandTable& table, const PathLimits& limits) {
  // Fits a body that needs the limits to the table's handler shape. The limits are copied into
  // each handler because the default argument is a temporary that is gone once registration
  // returns.
  const auto with = [limits](velk::Result<Json> (*body)(const ArgReader&, const PathLimits&)) {
    return [limits, body](const ArgReader& a, const std::shared_ptr<EventSink>&) { return body(a, limits); };
  };
  table["find_leftover_installers"] = {CommandKind::Async, with(find_leftover_installers)};
  table["remove_installers"] = {CommandKind::Async, with(remove_installers)};
  // Touches the settings only, not the Downloads folder, so it needs neither the limits nor a
  // thread of its own.
  table["mark_installers_offered"] = {CommandKind::Sync, mark_installers_offered};
}

}  // namespace torvel_offload
