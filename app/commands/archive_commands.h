// Bodies of the archive re-check commands: check_archive reads every file a
// card folder's hash list names back from the drive and compares its hash,
// streaming "archive-progress" to the window that asked; cancel_archive_check
// stops every check running at that moment.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>

#include "app/commands/dispatcher.h"
#include "engine/offload/copy_options.h"

namespace torvel_offload {

// The reply lists name at most this many files each; the counts stay exact.
inline constexpr std::size_t kArchiveListCap = 200;

// The hash list for a picked path: the path itself when it is a file, else
// "_verification/manifest.mhl" or "manifest.mhl" inside it; none when
// neither exists.
std::optional<std::filesystem::path> find_hash_list(const std::filesystem::path& picked);

// The whole check, on the calling thread. Each check has a stop flag of its
// own, registered while it runs, so a cancel meant for running checks is
// never cleared by a check that starts after it.
velk::Result<Json> check_archive(const std::filesystem::path& picked, EventSink& window,
                                 const offload_core::offload::CopyOptions& options = {});

// Sets the stop flag of every running check.
void cancel_archive_checks();

void add_archive_commands(CommandTable& table);

}  // namespace torvel_offload
