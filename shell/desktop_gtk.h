// The desktop as the command layer sees it, on GTK: the main window's
// geometry (for fitting its height to the screen) and desktop notifications
// through the freedesktop notification service on the session bus.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <gtk/gtk.h>

#include "app/commands/desktop.h"
#include "common/result.h"
#include "shell/main_window.h"

namespace velk::shell {

// The geometry of one GTK window in physical pixels. Once the window is
// gone every question fails with "the window is closed". Main thread only.
std::shared_ptr<torvel_offload::WindowGeometry> gtk_window_geometry(GtkWindow* window);

// Shows a notification through org.freedesktop.Notifications on the session
// bus; the body is escaped when the server reads markup in it. `done` runs
// on the calling thread's main context once the server answered, or with
// the bus's error text. Main thread only.
void send_desktop_notification(const std::string& title, const std::string& body,
                               std::function<void(velk::Status)> done);

// Registers the GTK desktop for commands called from the main window.
void register_desktop(const MainWindow& window);

}  // namespace velk::shell
