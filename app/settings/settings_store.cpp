#include "app/settings/settings_store.h"


#include <cerrno>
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
#include "platform/private_folders.h"
#include "platform/whole_file.h"

namespace offload_app::settings {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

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

LoadedSettings read_settings_file(const fs::path& file) {
  LoadedSettings out;
  velk::Result<std::string> read = velk::platform::read_whole_file(file);
  if (!read && read.error().errno_value == ENOENT) return out;
  std::string problem;
  if (!read) {
    problem = read.error().message;
  } else if (!velk::is_valid_utf8(*read)) {
    problem = "stream did not contain valid UTF-8";
  }
  if (!problem.empty()) {
    report("could not read " + velk::path_text(file) + ": " + problem);
    out.may_write_back = false;
    return out;
  }
  std::string_view text = *read;
  while (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
  velk::Result<Settings> parsed = settings_from_json(text);
  if (parsed.ok()) {
    out.settings = std::move(parsed.value());
  } else {
    out.may_write_back = set_aside(file, parsed.error().message);
  }
  return out;
}

}  // namespace

std::unique_lock<std::recursive_mutex> lock() {
  static velk::NoDestructor<std::recursive_mutex> settings_mutex;
  return std::unique_lock<std::recursive_mutex>(*settings_mutex);
}

LoadedSettings load_checked() {
  LoadedSettings out;
  if (std::optional<fs::path> dir = data_dir()) {
    auto guard = lock();  // the set-aside must not race a concurrent save
    out = read_settings_file(*dir / "settings.json");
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
  fs::path file = *dir / "settings.json";
  // A temporary file left by a crash keeps its old mode when truncated;
  // remove it so the new one is created owner-only.
  fs::path temp = file;
  temp += ".tmp";
  ::unlink(temp.c_str());
  velk::platform::AtomicWriteOptions options;
  options.temp_suffix = ".tmp";
  options.mode = 0600;
  return velk::platform::write_file_atomic(file, settings_file_text(settings), options);
}

}  // namespace offload_app::settings
