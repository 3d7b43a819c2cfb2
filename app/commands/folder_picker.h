// The system's folder chooser, as the commands see it. Only the windowed
// program can show one: it sets the picker once at start-up. Without a
// window (velk-dispatch, tests) there is none unless a test sets its own.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace torvel_offload {

// Shows a folder chooser without a title, opened at `start` when given, and
// waits for the operator. Answers the chosen folder, or none when the
// operator cancelled or the chooser could not be shown. Called on a blocking
// thread, never on the thread that runs the window.
using FolderPicker = std::function<std::optional<std::string>(const std::optional<std::string>& start)>;

void set_folder_picker(FolderPicker picker);

// The picker in force; empty when none was set.
FolderPicker folder_picker();

}  // namespace torvel_offload
