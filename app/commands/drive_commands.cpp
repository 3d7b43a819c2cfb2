/*
 * Connects the page's drive and destination commands to the code that does the work. A typical
 * body decodes its arguments, puts questions about paths under a time limit, and builds the JSON
 * reply or an error naming the path that stayed silent. add_drive_commands enters the bodies in
 * the table as asynchronous commands, because they may wait for a drive or for the operator.
 * Several bodies turn an exception into null or an empty array, so the page cannot tell that
 * failure from an empty outcome.
 */
#include "app/commands/drive_commands.h"

#include <chrono>
#include <exception>
#include <filesystem>

#include "app/commands/destination_checks.h"
#include "app/commands/drive_tray.h"
#include "app/commands/folder_picker.h"
#include "app/commands/path_answers.h"
#include "common/text.h"
#include "app/commands/registry_sync.h"
#include "app/commands/tray_recognition.h"
#include "app/settings/settings_store.h"
#include "engine/card/card_naming.h"
#include "engine/registry/camera_registry.h"
#include "engine/volume/eject.h"
#include "engine/volume/mount_record.h"
#include "platform/mounts/mount_table.h"
#include "platform/tool_runner.h"
#include "engine/volume/volume_facts.h"

namespace torvel_offload {
namespace {

namespace fs = std::filesystem;
using Window = std::shared_ptr<EventSink>;

constexpr const char* kNoPicker =
    "no folder chooser is available here: choosing a folder needs the program's window";

velk::Result<Json> drives(const ArgReader&, const Window&) { return drives_reply(DriveTrayEnv::live()); }

// The mount point the drive at `path` is mounted at: the path itself when
// the mount table lists it (the tray's paths are), else asked of the drive.
std::optional<std::string> mount_point_of(const std::string& path, std::chrono::milliseconds limit) {
  // Reading the table does not touch the drive, so a path listed there is settled even if its
  // drive hangs. Mount points are compared in the lossy UTF-8 form in which paths reach the page.
  if (const auto table = velk::platform::read_mount_table(offload_core::volume::VolumeEnv::live().proc))
    for (const auto& m : *table)
      if (velk::utf8_lossy(m.mount_point) == path) return path;
  auto asked = answer_within<std::string>("mount_of", path, limit, [path] {
    const auto record = offload_core::volume::statfs_of(path);
    // Without a record the path itself becomes the target, which leaves an empty result to mean
    // that the drive did not answer in time.
    return record ? velk::utf8_lossy(record->mount_point) : path;
  });
  return asked;
}

velk::Result<Json> eject_drive(const ArgReader& a, const Window&, const PathLimits& limits) {
  auto path = a.required<std::string>("path", decode_text);
  if (!path.ok()) return path.error();
  const auto target = mount_point_of(*path, limits.answer);
  // Stops before anything is ejected, since without an answer the mount point to eject is not
  // known.
  if (!target) return velk::Error::other(did_not_answer(*path, limits.answer, "it was not ejected"));
  namespace volume = offload_core::volume;
  const velk::Status outcome = volume::eject_mount_point(*target, volume::DriveListEnv::live(),
                                                         volume::process_hardware_cache(),
                                                         *velk::platform::system_tool_runner());
  // Done before the outcome is checked, so a failed eject also drops what was recognised and the
  // next poll asks the cards again.
  tray_recognition()->forget_all();
  if (!outcome.ok()) return outcome.error();
  return Json(nullptr);
}

velk::Result<Json> pick_source(const ArgReader&, const Window&, const PathLimits& limits) {
  const FolderPicker picker = folder_picker();
  if (!picker) return velk::Error::other(kNoPicker);
  try {
    const auto chosen = picker(std::nullopt);
    // A cancelled choice is null, not an error; the catch below gives the same reply when the
    // chooser throws.
    if (!chosen) return Json(nullptr);
    // A card that does not answer gets no suggestion.
    const auto suggested = answer_within<std::optional<std::string>>(
                               "suggest_card", *chosen, limits.answer,
                               [path = *chosen] { return offload_core::card::suggest_card_label(path); })
                               .value_or(std::nullopt);
    Json j = Json::object();
    j["path"] = *chosen;
    j["suggested_card"] = suggested ? Json(*suggested) : Json(nullptr);
    return j;
  } catch (const std::exception&) {
    return Json(nullptr);
  }
}

velk::Result<Json> pick_folder(const ArgReader& a, const Window&, const PathLimits& limits) {
  auto start = a.optional<std::string>("start", decode_text);
  if (!start.ok()) return start.error();
  const FolderPicker picker = folder_picker();
  if (!picker) return velk::Error::other(kNoPicker);
  try {
    // A start folder on a drive that does not answer: the picker opens
    // without one.
    std::optional<std::string> from;
    // `*start` is the optional argument and `**start` its text. An absent start, a silent drive
    // and a folder with no usable parent all leave `from` empty.
    if (*start)
      from = answer_within<std::optional<std::string>>("picker_start_folder", **start, limits.answer,
                                                       [s = **start] { return picker_start_folder(s); })
                 .value_or(std::nullopt);
    const auto chosen = picker(from);
    return chosen ? Json(*chosen) : Json(nullptr);
  } catch (const std::exception&) {
    return Json(nullptr);
  }
}

velk::Result<Json> source_sizes(const ArgReader& a, const Window&, const PathLimits& limits) {
  auto paths = a.required<std::vector<std::string>>("paths", decode_text_list);
  if (!paths.ok()) return paths.error();
  std::vector<std::optional<std::uint64_t>> sizes;
  try {
    sizes = velk::probe::bounded_probe<std::uint64_t>("source_size", *paths, limits.answer, source_size);
  } catch (const std::exception&) {
    return Json::array();
  }
  Json out = Json::array();
  for (std::size_t i = 0; i < paths->size(); ++i) {
    // sizes[i] belongs to paths[i], and one silent path fails the whole reply. With three paths
    // and the second unanswered, the page gets an error naming the second and no sizes, rather
    // than a list whose positions no longer match.
    if (!sizes[i]) return velk::Error::other(did_not_answer((*paths)[i], limits.answer, "its size is not known"));
    out.push_back(*sizes[i]);
  }
  return out;
}

velk::Result<Json> destination_info_command(const ArgReader& a, const Window&) {
  auto paths = a.required<std::vector<std::string>>("paths", decode_text_list);
  if (!paths.ok()) return paths.error();
  return destination_info(*paths);
}

velk::Result<Json> dest_presence_command(const ArgReader& a, const Window&) {
  auto paths = a.required<std::vector<std::string>>("paths", decode_text_list);
  if (!paths.ok()) return paths.error();
  // dest_presence throws when its questions cannot be started, whereas destination_info reports
  // that through its Result and needs no catch.
  try {
    return dest_presence(*paths);
  } catch (const std::exception&) {
    return Json::array();
  }
}

velk::Result<Json> sync_registry_from_known(const ArgReader&, const Window&, const PathLimits& limits) {
  // The sync is best effort: unreadable settings or a failed sync still reply null. With no
  // remembered destinations there is nothing to sync with, so the registry is not touched.
  try {
    const auto destinations = offload_app::settings::load().destinations;
    if (!destinations.empty()) {
      sync_registry_with(offload_core::registry::default_path(),
                         std::vector<fs::path>(destinations.begin(), destinations.end()), false,
                         offload_core::offload::CallWatch{nullptr, limits.answer});
    }
  } catch (const std::exception&) {
  }
  return Json(nullptr);
}

}  // namespace

std::optional<std::string> picker_start_folder(const std::string& start) {
  // Climbs one parent at a time. If "/mnt/a/b" is gone but "/mnt/a" is a folder on a mounted
  // drive, "/mnt/a" is returned. A relative path such as "a/b" runs out at an empty parent and
  // gives none.
  for (fs::path candidate = start; !candidate.empty();) {
    std::error_code ec;
    // With the error code, an unreadable candidate counts as no folder instead of throwing.
    // mount_missing rejects a folder that still exists although its drive is unplugged.
    if (fs::is_directory(candidate, ec) && !offload_core::volume::mount_missing(candidate)) return candidate.string();
    const fs::path parent = candidate.parent_path();
    // The root is its own parent; without this test the loop would never end there.
    if (parent == candidate) break;
    candidate = parent;
  }
  return std::nullopt;
}

void add_drive_commands(CommandTable& table, const PathLimits& limits) {
  // Adapts a body that takes limits to the table's two-argument form. The limits are copied into
  // each closure, since the bodies run long after the caller's reference may be gone.
  const auto with = [limits](velk::Result<Json> (*body)(const ArgReader&, const Window&, const PathLimits&)) {
    return [limits, body](const ArgReader& a, const Window& w) { return body(a, w, limits); };
  };
  table["drives"] = {CommandKind::Async, drives};
  table["eject_drive"] = {CommandKind::Async, with(eject_drive)};
  table["pick_source"] = {CommandKind::Async, with(pick_source)};
  table["pick_folder"] = {CommandKind::Async, with(pick_folder)};
  table["source_sizes"] = {CommandKind::Async, with(source_sizes)};
  table["destination_info"] = {CommandKind::Async, destination_info_command};
  table["dest_presence"] = {CommandKind::Async, dest_presence_command};
  table["sync_registry_from_known"] = {CommandKind::Async, with(sync_registry_from_known)};
}

}  // namespace torvel_offload
