// The settings store: "settings.json" in the data folder, read afresh by every
// caller and written whole through a temporary name. Every change goes
// through modify(), which holds the settings lock from load to save so that
// two writers, in this process or in two (two windows, the window and
// velk-dispatch), never lose each other's change.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>

#include "app/settings/settings_record.h"
#include "common/result.h"

namespace offload_app::settings {

// The sentence a change answers with when the stored settings exist but could
// not be read just now.
inline constexpr std::string_view kSettingsUnreadable =
    "Your settings could not be read just now, so nothing was changed. Try again in a moment.";

// The sentence a change answers with when another Velk process kept the
// settings busy for longer than a change may wait.
inline constexpr std::string_view kSettingsBusy =
    "Your settings are being changed by another Velk window just now, so nothing was changed. Try again in a moment.";

// Settings files larger than this are not Velk's (the record stays far below
// it): such a file is set aside unread like an unparsable one.
inline constexpr std::size_t kMaxSettingsFileBytes = std::size_t{8} << 20;

struct LoadedSettings {
  Settings settings;
  // False in exactly one case: "settings.json" (or something in its place)
  // exists and could not be read, or an unparsable file could not be set
  // aside. Such a record is the defaults and must never be saved over it.
  bool may_write_back = true;
};

// Reads "settings.json" and applies the upgrades. No data folder or no file:
// the defaults, writable. Unreadable (no permission, a folder, pipe or device
// in its place, bytes that are not UTF-8, an I/O error): a "settings: could
// not read" line on standard error, the defaults, not writable; the file is
// left alone. The file is opened without waiting, so a pipe in its place never
// holds a command up. Unparsable, or larger than kMaxSettingsFileBytes: under
// the settings lock, the file is renamed to "settings.corrupt-<seconds>.json"
// beside it, a line on standard error, the defaults, writable. Any number of
// leading byte-order marks are skipped.
LoadedSettings load_checked();

// The record of load_checked, for callers that only read.
Settings load();

// Writes the record to a temporary file of this call's own beside
// "settings.json" ("settings.json.tmp-<pid>-<n>", owner-only: the alert topic
// is a secret), flushes it, renames it over "settings.json" and flushes the
// folder. Creates the data folder when needed. On failure the previous
// "settings.json" is untouched, no temporary file stays, and the error is the
// system's text ("no local data dir to save settings" without a data folder).
// Prefer modify(); a bare save is for callers that hold lock() themselves.
velk::Status save(const Settings& settings);

// The settings lock, held for one load-change-save: the process-wide lock
// and, taken by the outermost holder, an exclusive lock on
// "settings.json.lock" in the data folder, which every Velk process takes.
// Recursive, so a holder may call load_checked, save and modify inside it.
// Waits for another process's change, at most a few seconds.
class SettingsLock {
 public:
  SettingsLock(const SettingsLock&) = delete;
  SettingsLock& operator=(const SettingsLock&) = delete;
  ~SettingsLock();

  // Set when the settings must not be changed now: another process kept
  // them past the wait (kSettingsBusy). A data folder where no lock can be
  // taken (no file locks on its drive) is no refusal: the change goes ahead
  // with this process's lock alone.
  const std::optional<velk::Error>& refusal() const { return refusal_; }

 private:
  friend SettingsLock lock();
  explicit SettingsLock(std::unique_lock<std::recursive_mutex> held);

  std::unique_lock<std::recursive_mutex> held_;
  std::optional<velk::Error> refusal_;
};

SettingsLock lock();

// Load, change, save under the settings lock. `change` takes Settings& and
// returns void, velk::Status or velk::Result<T>; an error it returns is passed
// up and nothing is saved. When the stored settings cannot be read, `change`
// is not called and the answer is kSettingsUnreadable; when another process
// keeps them busy past the wait, kSettingsBusy. A failed save is
// passed up as its error. Returns velk::Status for void and Status changes,
// velk::Result<T> for Result<T> changes (the value of `change` on success).
template <class Change>
auto modify(Change&& change) {
  using R = std::invoke_result_t<Change&, Settings&>;
  auto guard = lock();
  if constexpr (std::is_void_v<R>) {
    if (guard.refusal()) return velk::Status(*guard.refusal());
    LoadedSettings loaded = load_checked();
    if (!loaded.may_write_back) return velk::Status(velk::Error::other(std::string(kSettingsUnreadable)));
    change(loaded.settings);
    return save(loaded.settings);
  } else {
    if (guard.refusal()) return R(*guard.refusal());
    LoadedSettings loaded = load_checked();
    if (!loaded.may_write_back) return R(velk::Error::other(std::string(kSettingsUnreadable)));
    R result = change(loaded.settings);
    if (!result.ok()) return result;
    if (velk::Status saved = save(loaded.settings); !saved.ok()) return R(saved.error());
    return result;
  }
}

}  // namespace offload_app::settings
