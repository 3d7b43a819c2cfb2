// The system's folder chooser for the commands that ask the operator for a
// folder (pick_source, pick_folder): a GtkFileChooserNative in folder mode,
// so the desktop portal is used where there is one.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace velk::shell {

// Makes the chooser the commands' folder picker, its dialogs attached to
// `parent`. Main thread, once at start-up.
void register_folder_chooser(GtkWindow* parent);

// Shows the chooser on the main thread and waits for the operator: the
// chosen folder, or none when cancelled or when the chooser could not be
// shown. Called from a blocking thread, never from the main thread.
std::optional<std::string> choose_folder(const std::optional<std::string>& start);

}  // namespace velk::shell
