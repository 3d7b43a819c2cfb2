#include "app/commands/drive_tray.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "app/settings/settings_store.h"
#include "common/no_destructor.h"
#include "engine/fake_format/card_state.h"
#include "engine/volume/mount_record.h"
#include "engine/volume/volume_serial.h"

namespace torvel_offload {
namespace {

namespace volume = offload_core::volume;
using offload_core::fake_format::CardState;

constexpr const char* kMarkerReason = "the card is readable and not wrapped";

bool has_option(const std::string& options, const std::string& wanted) {
  std::size_t start = 0;
  while (start <= options.size()) {
    const std::size_t end = std::min(options.find(',', start), options.size());
    if (options.compare(start, end - start, wanted) == 0) return true;
    start = end + 1;
  }
  return false;
}

Json text_or_null(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

Json drive_dto(const volume::DriveInfo& d, const std::string& kind, const std::optional<std::string>& camera,
               bool wrapped, bool wrapped_nb, const std::optional<std::uint64_t>& serial) {
  Json j = Json::object();
  j["path"] = d.path;
  j["letter"] = d.letter;
  j["label"] = d.label;
  j["kind"] = kind;
  j["total_bytes"] = d.total_bytes;
  j["free_bytes"] = d.free_bytes;
  j["ejectable"] = d.ejectable;
  j["bus"] = d.bus;
  j["internal"] = d.internal;
  j["camera"] = text_or_null(camera);
  j["wrapped"] = wrapped;
  j["wrapped_nb"] = wrapped_nb;
  j["removable"] = d.removable;
  j["serial"] = serial ? Json(std::to_string(*serial)) : Json(nullptr);
  return j;
}

Json wrapped_card_dto(const std::string& path, const offload_app::settings::WrappedCard& entry,
                      std::uint64_t size) {
  volume::DriveInfo d;
  d.path = path;
  d.letter = entry.label;
  d.label = entry.label;
  d.total_bytes = size;
  d.free_bytes = 0;
  d.ejectable = true;
  d.internal = false;
  d.removable = true;
  return drive_dto(d, "sd", std::nullopt, true, entry.no_backup, std::nullopt);
}

// Removes a leftover no-backup marker from a card that reads normally again.
// A card mounted read-only (a locked card) is left alone, and a card whose
// marker could not be removed is not tried again on every poll.
void tidy_marker(const DriveTrayEnv& env, const std::string& path, std::optional<std::uint64_t> serial) {
  if (env.read_only(path)) return;
  if (env.marker_failures && env.marker_failures->contains(path, serial)) return;
  if (env.remove_marker(path) == MarkerRemoval::Failed && env.marker_failures) env.marker_failures->add(path, serial);
}

}  // namespace

std::string hide_key(const std::string& path, std::optional<std::uint64_t> serial) {
  if (!serial) return "path:" + path;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(*serial));
  return std::string("vol:") + hex;
}

bool MarkerFailures::contains(const std::string& path, std::optional<std::uint64_t> serial) {
  std::lock_guard lock(mutex_);
  return failed_.count({path, serial}) != 0;
}

void MarkerFailures::add(const std::string& path, std::optional<std::uint64_t> serial) {
  std::lock_guard lock(mutex_);
  failed_.insert({path, serial});
}

DriveTrayEnv DriveTrayEnv::live() {
  DriveTrayEnv env;
  env.list_drives = [] { return volume::list_drives(); };
  env.unmounted_partitions = [] { return volume::unmounted_external_partitions(); };
  env.settings = [] { return offload_app::settings::load(); };
  env.registry = [] {
    return offload_core::registry::CameraRegistry::load(offload_core::registry::default_path());
  };
  env.volume_serial = [](const std::string& path) { return volume::volume_serial(path); };
  env.card_state = [](const std::string& path) { return offload_core::fake_format::card_state(path); };
  env.read_only = [](const std::string& path) {
    auto record = volume::statfs_of(path);
    return record && has_option(record->entry.mount_options, "ro");
  };
  env.remove_marker = [](const std::string& path) { return remove_wrap_marker(path, kMarkerReason, 1); };
  env.recognition = tray_recognition();
  static velk::NoDestructor<MarkerFailures> failures;
  env.marker_failures = &*failures;
  return env;
}

Json list_tray(const DriveTrayEnv& env) {
  const auto registry = env.registry();
  std::vector<std::string> hidden;
  for (const auto& h : env.settings().hidden_drives) hidden.push_back(h.key);
  const auto drives = env.list_drives();

  std::vector<std::string> listed;
  for (const auto& d : drives) listed.push_back(d.path);
  env.recognition->keep_only(listed);

  Json out = Json::array();
  for (const auto& d : drives) {
    if (d.total_bytes == 0 && !d.ejectable) continue;
    const bool card_like = d.kind == volume::DriveKind::Sd || d.removable;
    const bool attempt = card_like || ((d.kind == volume::DriveKind::Sd || d.kind == volume::DriveKind::Usb ||
                                        d.kind == volume::DriveKind::Drive) &&
                                       d.total_bytes > 0 && !d.internal);
    TrayRecognition seen;
    if (attempt) seen = env.recognition->detect(d.path, registry, card_like, d.total_bytes);
    const std::string kind = seen.is_card ? "sd" : volume::drive_kind_name(d.kind);

    bool wrapped = false, wrapped_nb = false;
    std::optional<std::uint64_t> serial;
    if (d.ejectable && d.total_bytes == 0) {
      const CardState state = env.card_state(d.path);
      wrapped = state == CardState::Wrapped || state == CardState::WrappedNotBackedUp;
      wrapped_nb = state == CardState::WrappedNotBackedUp;
    } else if (d.total_bytes > 0 && (card_like || seen.is_card)) {
      serial = env.volume_serial(d.path);
      tidy_marker(env, d.path, serial);
    }

    if (!hidden.empty() && kind != "sd" && !seen.camera && !wrapped) {
      // A network share has no volume serial; asking for one could hang on a
      // share that stopped answering, so its key is its path straight away.
      auto key_serial = serial;
      if (!key_serial && d.kind != volume::DriveKind::Nas) key_serial = env.volume_serial(d.path);
      const std::string key = hide_key(d.path, key_serial);
      if (std::find(hidden.begin(), hidden.end(), key) != hidden.end()) continue;
    }
    out.push_back(drive_dto(d, kind, seen.camera, wrapped, wrapped_nb, serial));
  }

  const auto register_entries = env.settings().wrapped_cards;
  if (register_entries.empty()) return out;
  for (const auto& part : env.unmounted_partitions()) {
    auto entry = std::find_if(register_entries.begin(), register_entries.end(), [&](const auto& e) {
      return e.size_bytes == part.size_bytes && e.content == part.partition_type;
    });
    if (entry == register_entries.end()) continue;
    const std::string path = "/dev/" + part.device;
    const bool already = std::any_of(out.begin(), out.end(), [&](const Json& j) { return j["path"] == path; });
    if (!already) out.push_back(wrapped_card_dto(path, *entry, part.size_bytes));
  }
  return out;
}

velk::Result<Json> drives_reply(const DriveTrayEnv& env) {
  try {
    return list_tray(env);
  } catch (const std::exception& e) {
    return velk::Error::other(std::string("could not list the drives: ") + e.what());
  }
}

}  // namespace torvel_offload
