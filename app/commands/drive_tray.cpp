/*
 * Builds the list of drives shown in the tray. list_tray reads the registry, the hidden keys and
 * the drives, then asks facts_of about each eligible drive in parallel under one time limit and
 * puts the answers back in drive order. Drives whose key is hidden are left out, and unmounted
 * partitions that match a wrapped card in the settings are added at the end. DriveTrayEnv supplies
 * the system calls, while the recognition and the record of failed marker removals outlast a
 * single poll.
 */
#include "app/commands/drive_tray.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>

#include "app/settings/settings_store.h"
#include "common/deadline_probe.h"
#include "common/no_destructor.h"
#include "engine/fake_format/card_state.h"
#include "engine/volume/mount_record.h"
#include "engine/volume/volume_serial.h"

namespace torvel_offload {
namespace {

namespace volume = offload_core::volume;
using offload_core::fake_format::CardState;

constexpr const char* kMarkerReason = "the card is readable and not wrapped";

// Compares whole comma-separated entries, so "ro" is not found in "rw,errors=remount-ro". When no
// comma is left, `end` becomes the text's length and the next start lies past it, which ends the
// loop.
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
  // Sent as decimal text because a reader that holds JSON numbers as doubles would round serials
  // above 2^53.
  j["serial"] = serial ? Json(std::to_string(*serial)) : Json(nullptr);
  return j;
}

// A wrapped card has no mounted volume to describe, so its entry is made up from the settings: the
// registered label serves as letter and label, the partition's size as capacity, and there is no
// serial or camera.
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
  // Only a failed removal is remembered. Path and serial together form the record, so another card
  // at the same mount point still gets its own attempt.
  if (env.remove_marker(path) == MarkerRemoval::Failed && env.marker_failures) env.marker_failures->add(path, serial);
}

}  // namespace

// Must give the same text as hide_key_of, because the result is compared with the keys stored when
// drives were hidden; a different digit format would bring hidden drives back.
std::string hide_key(const std::string& path, std::optional<std::uint64_t> serial) {
  if (!serial) return "path:" + path;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(*serial));
  return std::string("vol:") + hex;
}

// Locked because the drives' questions run on separate threads and share this one record.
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
    // A path without a mount record counts as writable, so its marker removal is still attempted.
    return record && has_option(record->entry.mount_options, "ro");
  };
  env.remove_marker = [](const std::string& path) { return remove_wrap_marker(path, kMarkerReason, 1); };
  env.recognition = tray_recognition();
  // One record for the whole process: live() builds a new environment on each call, and a fresh
  // record would retry every failed card. It is never destroyed, as a question still running may
  // hold the pointer.
  static velk::NoDestructor<MarkerFailures> failures;
  env.marker_failures = &*failures;
  return env;
}

namespace {

// What the tray asks of one drive itself.
struct DriveFacts {
  TrayRecognition seen;
  bool wrapped = false;
  bool wrapped_nb = false;
  // Read only for a drive with capacity that is card-like or was recognised as a card; for others
  // it stays none, even when a serial is read for the hide key.
  std::optional<std::uint64_t> serial;
  // The key the drive would be hidden under, when asked for.
  std::optional<std::string> hide_key;
};

// A card-like drive is tried even at zero capacity. Others must be USB or plain drives with
// capacity and not internal, so an external disk is tried, but neither a fixed internal disk nor a
// network share is.
bool attempts_recognition(const volume::DriveInfo& d) {
  const bool card_like = d.kind == volume::DriveKind::Sd || d.removable;
  return card_like || ((d.kind == volume::DriveKind::Sd || d.kind == volume::DriveKind::Usb ||
                        d.kind == volume::DriveKind::Drive) &&
                       d.total_bytes > 0 && !d.internal);
}

// Blocks on the drive.
DriveFacts facts_of(const DriveTrayEnv& env, const volume::DriveInfo& d,
                    const offload_core::registry::CameraRegistry& registry, bool want_hide_key) {
  DriveFacts f;
  const bool card_like = d.kind == volume::DriveKind::Sd || d.removable;
  if (attempts_recognition(d)) f.seen = env.recognition->detect(d.path, registry, card_like, d.total_bytes);
  // Capacity separates the branches: an ejectable drive reporting 0 bytes is asked whether it is
  // wrapped, while marker tidying is reached only by drives that report a size.
  if (d.ejectable && d.total_bytes == 0) {
    const CardState state = env.card_state(d.path);
    f.wrapped = state == CardState::Wrapped || state == CardState::WrappedNotBackedUp;
    f.wrapped_nb = state == CardState::WrappedNotBackedUp;
  } else if (d.total_bytes > 0 && (card_like || f.seen.is_card)) {
    f.serial = env.volume_serial(d.path);
    tidy_marker(env, d.path, f.serial);
  }
  // Cards, drives with a known camera and wrapped cards get no key, which keeps them in the tray
  // whatever is hidden.
  if (want_hide_key && !f.seen.is_card && !f.seen.camera && !f.wrapped) {
    // A network share has no volume serial; asking for one could hang on a
    // share that stopped answering, so its key is its path straight away.
    auto key_serial = f.serial;
    if (!key_serial && d.kind != volume::DriveKind::Nas) key_serial = env.volume_serial(d.path);
    f.hide_key = hide_key(d.path, key_serial);
  }
  return f;
}

// Everything a drive's facts depend on besides its path: a poll joins a
// question still running only when it would ask the same.
std::string facts_question(const volume::DriveInfo& d, bool want_hide_key) {
  // The last four digits are flags: an ejectable, removable, external drive with a hide key wanted
  // ends in ":1101". A new input to facts_of belongs here too, or a poll could join a question
  // asked under other conditions.
  return "tray:" + std::to_string(static_cast<int>(d.kind)) + ":" + std::to_string(d.total_bytes) + ":" +
         std::to_string(d.ejectable) + std::to_string(d.removable) + std::to_string(d.internal) +
         std::to_string(want_hide_key);
}

}  // namespace

Json list_tray(const DriveTrayEnv& env) {
  const auto registry = env.registry();
  std::vector<std::string> hidden;
  for (const auto& h : env.settings().hidden_drives) hidden.push_back(h.key);
  const auto drives = env.list_drives();

  std::vector<std::string> listed;
  for (const auto& d : drives) listed.push_back(d.path);
  // Drops recognitions of drives no longer listed before any new question is asked.
  env.recognition->keep_only(listed);

  // Every drive is asked at once, each on a thread of its own.
  const bool want_hide_key = !hidden.empty();
  std::vector<velk::probe::Question<DriveFacts>> questions;
  // Skipped drives leave gaps: if drive 1 of 0, 1 and 2 is skipped, this holds 0 and 2, and answer
  // 1 is stored as the facts of drive 2.
  std::vector<std::size_t> asked;  // the drive of each question
  for (std::size_t i = 0; i < drives.size(); ++i) {
    const auto& d = drives[i];
    if (d.total_bytes == 0 && !d.ejectable) continue;
    // Captures copies, so a question that outlasts the limit does not reach into this function's
    // locals.
    questions.push_back({facts_question(d, want_hide_key), d.path, [env, d, registry, want_hide_key](const std::string&) {
                           return facts_of(env, d, registry, want_hide_key);
                         }});
    asked.push_back(i);
  }
  std::vector<std::optional<DriveFacts>> facts(drives.size());
  try {
    auto answers = velk::probe::bounded_probe_each(questions, env.facts_limit);
    for (std::size_t q = 0; q < asked.size(); ++q) facts[asked[q]] = std::move(answers[q]);
  } catch (const std::system_error&) {
    // No thread for the questions: the drives are listed as the drive layer sees them.
  }

  Json out = Json::array();
  for (std::size_t i = 0; i < drives.size(); ++i) {
    const auto& d = drives[i];
    if (d.total_bytes == 0 && !d.ejectable) continue;
    // A drive that has not answered is listed as the drive layer sees it.
    const DriveFacts f = facts[i].value_or(DriveFacts{});
    const std::string kind = f.seen.is_card ? "sd" : volume::drive_kind_name(d.kind);
    // A recognised card has become "sd" above and is never hidden. A drive that did not answer has
    // no key, so it is listed even if it was hidden.
    if (f.hide_key && kind != "sd" && std::find(hidden.begin(), hidden.end(), *f.hide_key) != hidden.end()) continue;
    out.push_back(drive_dto(d, kind, f.seen.camera, f.wrapped, f.wrapped_nb, f.serial));
  }

  const auto register_entries = env.settings().wrapped_cards;
  if (register_entries.empty()) return out;
  for (const auto& part : env.unmounted_partitions()) {
    // Size and partition type must both match; when several registered cards fit, the first one
    // supplies the label.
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
  // Failures while reading the settings, registry or drive list end up here, whereas a
  // std::system_error from starting the questions is handled inside list_tray and still yields a
  // list.
  try {
    return list_tray(env);
  } catch (const std::exception& e) {
    return velk::Error::other(std::string("could not list the drives: ") + e.what());
  }
}

}  // namespace torvel_offload
