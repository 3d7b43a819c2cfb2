// The program's self-updater: finds a signed newer build on the maker's
// download server, downloads it with progress, checks its signature against
// the key built into the program, and replaces the program file in place.
// Restarting into the new build is the caller's decision.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/config/endpoints.h"
#include "common/result.h"

namespace offload_app::update {

// An archive larger than this is refused while it downloads.
inline constexpr std::uint64_t kMaxArchiveBytes = std::uint64_t{512} << 20;
// The whole download may take this long; a stalled one ends sooner.
inline constexpr std::uint64_t kDownloadTimeoutSecs = 1800;

struct UpdaterSettings {
  config::Endpoints endpoints;  // the download server and whom to trust
  std::string public_key;       // as the build setting gives it
  std::filesystem::path program;  // the file to replace; empty: the running program
};

// The built-in addresses and key, replacing the running program.
UpdaterSettings built_in_updater_settings();

struct PendingUpdate {
  std::string version;
  std::string notes;  // plain text, never markup
  bool operator==(const PendingUpdate&) const = default;
};

// What a download reports as it goes: started once with the announced
// length (0 when the server gives none), progress with each piece's length,
// finished once every byte has arrived (before it is checked and installed).
struct DownloadEvents {
  std::function<void(std::uint64_t content_length)> started;
  std::function<void(std::uint64_t chunk_length)> progress;
  std::function<void()> finished;
};

struct InstalledUpdate {
  std::string version;
  std::filesystem::path program;  // the file now holding it
};

// The update this program can install: none when the server offers no
// newer version for this platform. Fails when the server cannot be reached,
// its answer is malformed, the offer's signed description does not verify
// under the program's key or names another version, or the program file
// cannot be replaced by this user. Blocks for up to the version time-out.
velk::Result<std::optional<PendingUpdate>> find_pending_update(const UpdaterSettings& settings);

// Downloads, checks and installs `version`, which must still be the
// server's offer and newer than the running program. Nothing is replaced
// unless the whole archive verifies. Blocks for the whole download.
velk::Result<InstalledUpdate> download_and_install(const UpdaterSettings& settings, std::string_view version,
                                                   const DownloadEvents& events);

}  // namespace offload_app::update
