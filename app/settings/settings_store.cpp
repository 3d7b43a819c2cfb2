#include "app/settings/settings_store.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "app/settings/data_dir.h"
#include "app/settings/upgrades.h"
#include "common/no_destructor.h"
#include "common/text.h"
#include "common/time.h"
#include "platform/atomic_write.h"
#include "platform/file_lock.h"
#include "platform/private_folders.h"
#include "platform/whole_file.h"

namespace offload_app::settings {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr const char* kSettingsFileName = "settings.json";
constexpr const char* kLockFileName = "settings.json.lock";
// Another process's change takes milliseconds; a few seconds cover a busy disk.
constexpr std::chrono::milliseconds kLockWait{10000};

// The process's side of the settings lock. `depth` and `across_processes`
// change only while `mutex` is held.
struct LockState {
  std::recursive_mutex mutex;
  int depth = 0;
  std::optional<velk::platform::FileLock> across_processes;
  std::optional<velk::Error> refusal;  // the outermost holder's, shared by the holders inside it
};

LockState& lock_state() {
  static velk::NoDestructor<LockState> state;
  return *state;
}

// The lock every Velk process takes before it changes the settings. No data
// folder, or one where no lock file can be made or locked: nothing to wait
// for, the change goes ahead (its save meets the same trouble and says so).
std::optional<velk::Error> take_lock_across_processes(std::optional<velk::platform::FileLock>& held) {
  std::optional<fs::path> dir = data_dir();
  if (!dir) return std::nullopt;
  std::error_code ec;
  velk::platform::create_private_directories(*dir, ec);
  if (ec) return std::nullopt;
  using Outcome = velk::platform::FileLock::Outcome;
  if (velk::platform::FileLock::take_within(*dir / kLockFileName, kLockWait, held) == Outcome::HeldElsewhere)
    return velk::Error::other(std::string(kSettingsBusy));
  return std::nullopt;
}

// A temporary name no other save uses, in this process or another.
std::string unique_temp_suffix() {
  static std::atomic<unsigned long> counter{0};
  return ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

void report(const std::string& line) { std::fprintf(stderr, "settings: %s\n", line.c_str()); }

// Moves an unparsable file out of the way. False when it is still in place,
// so that the caller's defaults are never saved over it.
bool set_aside(const fs::path& file, const std::string& parser_message) {
  std::int64_t secs = velk::now_unix().secs;
  if (secs < 0) secs = 0;
  fs::path aside = file.parent_path() / ("settings.corrupt-" + std::to_string(secs) + ".json");
  report(velk::path_text(file) + " could not be read (" + parser_message + "); keeping a copy at " +
         velk::path_text(aside) + " and starting from defaults");
  if (::rename(file.c_str(), aside.c_str()) == 0) return true;
  int err = errno;
  if (err == ENOENT) return true;  // another caller set it aside first
  report("could not keep a copy of " + velk::path_text(file) + ": " + velk::errno_text(err) +
         "; it stays in place and will not be written over");
  return false;
}

// What "settings.json" holds, read without waiting on whatever is in its place.
struct FileRead {
  enum class Found { Absent, Unreadable, Unparsable, Parsed } found = Found::Absent;
  Settings settings;    // when Parsed
  std::string problem;  // when Unreadable or Unparsable: why, in words
};

FileRead read_settings_file(const fs::path& file) {
  using Found = FileRead::Found;
  FileRead out;
  velk::Result<std::string> read =
      velk::platform::read_small_file(file, kMaxSettingsFileBytes, velk::platform::LastLink::Follow);
  if (!read) {
    const int err = read.error().errno_value;
    if (err == ENOENT) return out;
    // A file too large to be settings is set aside unread, like any other
    // file that holds no settings.
    out.found = err == EFBIG ? Found::Unparsable : Found::Unreadable;
    out.problem = read.error().message;
    return out;
  }
  if (!velk::is_valid_utf8(*read)) {
    out.found = Found::Unreadable;
    out.problem = "stream did not contain valid UTF-8";
    return out;
  }
  std::string_view text = *read;
  while (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
  velk::Result<Settings> parsed = settings_from_json(text);
  if (parsed.ok()) {
    out.found = Found::Parsed;
    out.settings = std::move(parsed.value());
  } else {
    out.found = Found::Unparsable;
    out.problem = parsed.error().message;
  }
  return out;
}

}  // namespace

SettingsLock::SettingsLock(std::unique_lock<std::recursive_mutex> held) : held_(std::move(held)) {
  LockState& state = lock_state();
  if (state.depth++ == 0) state.refusal = take_lock_across_processes(state.across_processes);
  refusal_ = state.refusal;
}

SettingsLock::~SettingsLock() {
  LockState& state = lock_state();
  if (--state.depth == 0) {
    state.across_processes.reset();
    state.refusal.reset();
  }
}

SettingsLock lock() { return SettingsLock(std::unique_lock<std::recursive_mutex>(lock_state().mutex)); }

LoadedSettings load_checked() {
  using Found = FileRead::Found;
  LoadedSettings out;
  if (std::optional<fs::path> dir = data_dir()) {
    const fs::path file = *dir / kSettingsFileName;
    FileRead read = read_settings_file(file);
    if (read.found == Found::Unparsable) {
      // Set aside only under the settings lock, and only if it is still
      // unparsable then: another process may just have saved a good file.
      auto guard = lock();
      read = read_settings_file(file);
      if (read.found == Found::Unparsable) {
        out.may_write_back = !guard.refusal() && set_aside(file, read.problem);
      }
    }
    if (read.found == Found::Parsed) out.settings = std::move(read.settings);
    if (read.found == Found::Unreadable) {
      report("could not read " + velk::path_text(file) + ": " + read.problem);
      out.may_write_back = false;
    }
  }
  apply_upgrades(out.settings);
  return out;
}

Settings load() { return load_checked().settings; }

velk::Status save(const Settings& settings) {
  std::optional<fs::path> dir = data_dir();
  if (!dir) return velk::Error::other("no local data dir to save settings");
  auto guard = lock();
  std::error_code ec;
  velk::platform::create_private_directories(*dir, ec);
  if (ec) return velk::Error::from_errno(ec.value());
  velk::platform::AtomicWriteOptions options;
  options.temp_suffix = unique_temp_suffix();
  options.mode = 0600;
  return velk::platform::write_file_atomic(*dir / kSettingsFileName, settings_file_text(settings), options);
}

}  // namespace offload_app::settings
