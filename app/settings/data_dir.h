// The per-user data folder where the app services keep what they remember.
#pragma once

#include <filesystem>
#include <optional>

namespace offload_app::settings {

// "torvel-offload" inside the folder named by LOCALAPPDATA when that variable
// is set to valid UTF-8 (empty counts as set, giving a folder relative to the
// working folder), else inside the folder named by HOME under the same rule.
// Nothing when neither gives a value: then nothing is stored. The folder is
// not created here; writers create it when they write.
std::optional<std::filesystem::path> data_dir();

// At start-up: makes the data folder when it is missing and closes it to
// other users when an earlier version left it open. It holds the history,
// card logs and registry, which name clients, projects and cards, so only
// its owner may enter it (every writer also makes it owner-only). Failures
// are left to the writers, which meet them again.
void prepare_data_dir();

}  // namespace offload_app::settings
