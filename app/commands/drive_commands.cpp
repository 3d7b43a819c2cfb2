#include "app/commands/drive_commands.h"

#include <exception>
#include <filesystem>

#include "app/commands/destination_checks.h"
#include "app/commands/drive_tray.h"
#include "app/commands/folder_picker.h"
#include "app/commands/registry_sync.h"
#include "app/commands/tray_recognition.h"
#include "app/settings/settings_store.h"
#include "engine/card/card_naming.h"
#include "engine/registry/camera_registry.h"
#include "engine/volume/eject.h"
#include "engine/volume/volume_facts.h"

namespace torvel_offload {
namespace {

namespace fs = std::filesystem;
using Window = std::shared_ptr<EventSink>;

constexpr const char* kNoPicker =
    "no folder chooser is available here: choosing a folder needs the program's window";

velk::Result<Json> drives(const ArgReader&, const Window&) { return drives_reply(DriveTrayEnv::live()); }

velk::Result<Json> eject_drive(const ArgReader& a, const Window&) {
  auto path = a.required<std::string>("path", decode_text);
  if (!path.ok()) return path.error();
  const velk::Status outcome = offload_core::volume::eject(*path);
  tray_recognition()->forget_all();
  if (!outcome.ok()) return outcome.error();
  return Json(nullptr);
}

velk::Result<Json> pick_source(const ArgReader&, const Window&) {
  const FolderPicker picker = folder_picker();
  if (!picker) return velk::Error::other(kNoPicker);
  try {
    const auto chosen = picker(std::nullopt);
    if (!chosen) return Json(nullptr);
    const auto suggested = offload_core::card::suggest_card_label(*chosen);
    Json j = Json::object();
    j["path"] = *chosen;
    j["suggested_card"] = suggested ? Json(*suggested) : Json(nullptr);
    return j;
  } catch (const std::exception&) {
    return Json(nullptr);
  }
}

velk::Result<Json> pick_folder(const ArgReader& a, const Window&) {
  auto start = a.optional<std::string>("start", decode_text);
  if (!start.ok()) return start.error();
  const FolderPicker picker = folder_picker();
  if (!picker) return velk::Error::other(kNoPicker);
  try {
    const auto chosen = picker(*start ? picker_start_folder(**start) : std::nullopt);
    return chosen ? Json(*chosen) : Json(nullptr);
  } catch (const std::exception&) {
    return Json(nullptr);
  }
}

velk::Result<Json> source_sizes(const ArgReader& a, const Window&) {
  auto paths = a.required<std::vector<std::string>>("paths", decode_text_list);
  if (!paths.ok()) return paths.error();
  try {
    Json out = Json::array();
    for (const auto& p : *paths) out.push_back(source_size(p));
    return out;
  } catch (const std::exception&) {
    return Json::array();
  }
}

velk::Result<Json> destination_info_command(const ArgReader& a, const Window&) {
  auto paths = a.required<std::vector<std::string>>("paths", decode_text_list);
  if (!paths.ok()) return paths.error();
  return destination_info(*paths);
}

velk::Result<Json> dest_presence_command(const ArgReader& a, const Window&) {
  auto paths = a.required<std::vector<std::string>>("paths", decode_text_list);
  if (!paths.ok()) return paths.error();
  try {
    return dest_presence(*paths);
  } catch (const std::exception&) {
    return Json::array();
  }
}

velk::Result<Json> sync_registry_from_known(const ArgReader&, const Window&) {
  try {
    const auto destinations = offload_app::settings::load().destinations;
    if (!destinations.empty()) {
      sync_registry_with(offload_core::registry::default_path(),
                         std::vector<fs::path>(destinations.begin(), destinations.end()), false);
    }
  } catch (const std::exception&) {
  }
  return Json(nullptr);
}

}  // namespace

std::optional<std::string> picker_start_folder(const std::string& start) {
  for (fs::path candidate = start; !candidate.empty();) {
    std::error_code ec;
    if (fs::is_directory(candidate, ec) && !offload_core::volume::mount_missing(candidate)) return candidate.string();
    const fs::path parent = candidate.parent_path();
    if (parent == candidate) break;
    candidate = parent;
  }
  return std::nullopt;
}

void add_drive_commands(CommandTable& table) {
  table["drives"] = {CommandKind::Async, drives};
  table["eject_drive"] = {CommandKind::Async, eject_drive};
  table["pick_source"] = {CommandKind::Async, pick_source};
  table["pick_folder"] = {CommandKind::Async, pick_folder};
  table["source_sizes"] = {CommandKind::Async, source_sizes};
  table["destination_info"] = {CommandKind::Async, destination_info_command};
  table["dest_presence"] = {CommandKind::Async, dest_presence_command};
  table["sync_registry_from_known"] = {CommandKind::Async, sync_registry_from_known};
}

}  // namespace torvel_offload
