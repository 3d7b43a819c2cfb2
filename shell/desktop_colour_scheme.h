// "Follows the system" on the page: the web view answers the page's
// prefers-color-scheme from GTK's gtk-application-prefer-dark-theme. Desktops
// keep the operator's light or dark choice in the settings portal
// (org.freedesktop.appearance color-scheme), which GTK 3 does not read
// itself, so the shell copies it into GTK's setting at start and on every
// change. Without a portal (a bare X server) GTK's own setting stands.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <optional>

namespace velk::shell {

// The portal's value as GTK's setting: 1 prefers dark, 2 prefers light,
// anything else (0, no preference) leaves GTK's setting alone.
std::optional<bool> prefer_dark_from_portal(guint32 color_scheme);

// Reads the portal's colour scheme on `bus` without waiting for it and keeps
// `settings` in step with it until the process ends. Main thread only.
void follow_desktop_colour_scheme(GDBusConnection* bus, GtkSettings* settings);

// The same on the session bus, when the desktop session has one; does
// nothing otherwise (it never starts a bus of its own).
void follow_desktop_colour_scheme();

}  // namespace velk::shell
