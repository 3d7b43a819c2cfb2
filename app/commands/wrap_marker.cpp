/*
 * Builds the no-backup marker's JSON, writes it into a card's root and deletes it again. Writing
 * joins the clock, the machine name and the caller's counts into one text for the atomic writer.
 * Removal retries a refused delete and reports how it ended to the wrap log. Both sides find the
 * file by the same fixed name under the root.
 */
#include "app/commands/wrap_marker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/commands/wrap_log.h"
#include "common/text.h"
#include "common/time.h"
#include "engine/mhl/machine_name.h"
#include "platform/atomic_write.h"

namespace torvel_offload {
namespace fs = std::filesystem;

namespace {

constexpr auto kRetryWait = std::chrono::milliseconds(500);

constexpr const char* kMarkerNote =
    "This card was wrapped by Velk without a backup: the footage on it was not offloaded by Velk. Unwrap in Velk "
    "restores the card unchanged.";

}  // namespace

std::string wrap_marker_text(std::uint64_t wrapped_at, const std::string& machine, std::uint64_t clip_files,
                             std::uint64_t total_bytes) {
  // The ordered type keeps keys in the order they are assigned, so these lines set the layout of
  // the file.
  nlohmann::ordered_json j;
  j["kind"] = "not-backed-up";
  j["wrapped_at_epoch"] = wrapped_at;
  j["machine"] = machine;
  j["clip_files"] = clip_files;
  j["total_bytes"] = total_bytes;
  j["note"] = kMarkerNote;
  // With the replace handler, a machine name that is not UTF-8 gets substitute characters; the
  // default handler would throw.
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

velk::Status write_wrap_marker(const fs::path& card_root, std::uint64_t clip_files, std::uint64_t total_bytes) {
  const std::int64_t now = velk::now_unix().secs;
  // A clock set before 1970 gives negative seconds, which the cast would turn into a huge number,
  // so 0 is written.
  const std::string text = wrap_marker_text(now < 0 ? 0 : static_cast<std::uint64_t>(now),
                                            offload_core::mhl::machine_name(), clip_files, total_bytes);
  return velk::platform::write_file_atomic(card_root / kWrapMarkerName, text);
}

MarkerRemoval remove_wrap_marker(const fs::path& card_root, const std::string& reason, int attempts) {
  if (attempts < 1) attempts = 1;
  const fs::path marker = card_root / kWrapMarkerName;
  const std::string root_text = velk::path_text(card_root);
  for (int attempt = 1;; ++attempt) {
    std::error_code ec;
    // Checked again on each attempt, so a card pulled out between tries ends as NoMarker and not
    // as Failed.
    if (!fs::is_directory(card_root, ec)) return MarkerRemoval::NoMarker;
    struct stat st;
    // lstat looks at the name itself, so a symbolic link counts as a marker even when its target
    // is gone, and unlink removes the link.
    if (::lstat(marker.c_str(), &st) != 0) return MarkerRemoval::NoMarker;
    if (::unlink(marker.c_str()) == 0) {
      wrap_log("black box marker removed from " + root_text + " (" + reason + ")");
      return MarkerRemoval::Removed;
    }
    std::this_thread::sleep_for(kRetryWait);
    if (attempt >= attempts) {
      wrap_log("black box marker could not be removed from " + root_text + " (" + reason + ")");
      return MarkerRemoval::Failed;
    }
  }
}

}  // namespace torvel_offload
