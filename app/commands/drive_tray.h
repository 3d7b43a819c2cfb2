// The drive tray's list: every mounted drive with its kind, sizes, camera,
// wrap state and serial, less the drives the operator hid, then the wrapped
// cards the system cannot mount, found through the wrapped-card register.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/json_args.h"
#include "app/commands/tray_recognition.h"
#include "app/commands/wrap_marker.h"
#include "app/settings/settings_record.h"
#include "engine/fake_format/boot_sector.h"
#include "engine/registry/camera_registry.h"
#include "engine/volume/drive_list.h"
#include "engine/volume/eject.h"

namespace torvel_offload {

// The key under which a drive is hidden: "vol:" and its volume serial in
// lower-case hexadecimal, or "path:" and its path when it has no serial.
std::string hide_key(const std::string& path, std::optional<std::uint64_t> serial);

// Cards whose leftover no-backup marker could not be removed, by (path,
// volume serial): the removal is tried once per card, not on every poll.
class MarkerFailures {
 public:
  bool contains(const std::string& path, std::optional<std::uint64_t> serial);
  void add(const std::string& path, std::optional<std::uint64_t> serial);

 private:
  std::mutex mutex_;
  std::set<std::pair<std::string, std::optional<std::uint64_t>>> failed_;
};

inline constexpr std::chrono::milliseconds kDriveFactsLimit{2000};

// Where the tray's facts come from; tests replace each piece.
struct DriveTrayEnv {
  std::function<std::vector<offload_core::volume::DriveInfo>()> list_drives;
  std::function<std::vector<offload_core::volume::UnmountedPartition>()> unmounted_partitions;
  std::function<offload_app::settings::Settings()> settings;
  std::function<offload_core::registry::CameraRegistry()> registry;
  std::function<std::optional<std::uint64_t>(const std::string& path)> volume_serial;
  std::function<offload_core::fake_format::CardState(const std::string& path)> card_state;
  // True when the volume at the path is mounted read-only (a locked card).
  std::function<bool(const std::string& path)> read_only;
  std::function<MarkerRemoval(const std::string& path)> remove_marker;
  std::shared_ptr<const TrayRecognitionHooks> recognition;
  MarkerFailures* marker_failures = nullptr;  // process-wide: questions left running may still use it
  // How long the list waits for one drive's own facts (its camera, wrap
  // state, serial); a drive that has not answered by then is listed with
  // what the drive layer says of it.
  std::chrono::milliseconds facts_limit = kDriveFactsLimit;

  // The running system, with the process-wide marker memory.
  static DriveTrayEnv live();
};

// The `drives` reply: a list of DriveDto. Each drive's own facts are asked
// on a thread of their own (one question per drive at a time, shared by the
// polls that come while it runs), so a drive that hangs holds the reply up
// by env.facts_limit at most.
Json list_tray(const DriveTrayEnv& env);

// The same, a failure of the listing given as an error: an empty list would
// tell the page that every card was unplugged.
velk::Result<Json> drives_reply(const DriveTrayEnv& env);

}  // namespace torvel_offload
