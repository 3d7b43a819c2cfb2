/*
 * Copies the desktop portal's light or dark choice into GTK's dark-theme setting. The starting
 * value comes from an asynchronous Read call and later ones from the SettingChanged signal;
 * on_read and on_setting_changed both pass what they get through colour_scheme_of to apply, where
 * GTK's setting is written. Nothing waits here: the answers arrive as callbacks on the main
 * context of the thread that started it.
 */
#include "shell/desktop_colour_scheme.h"

#include <string>

namespace velk::shell {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColourScheme = "color-scheme";

// Setting values come wrapped in variants (Read wraps its answer twice).
std::optional<guint32> colour_scheme_of(GVariant* value) {
  // Takes a reference of its own so the loop can drop each wrapper as it steps inward while the
  // caller's value stays untouched. The Read reply needs one step, variant to uint32; the signal's
  // value is already the uint32 and needs none.
  GVariant* inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  std::optional<guint32> scheme;
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) scheme = g_variant_get_uint32(inner);
  g_variant_unref(inner);
  return scheme;
}

void apply(GtkSettings* settings, std::optional<guint32> scheme) {
  if (!scheme) return;
  if (auto dark = prefer_dark_from_portal(*scheme))
    g_object_set(settings, "gtk-application-prefer-dark-theme", *dark ? TRUE : FALSE, nullptr);
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer settings) {
  // g_variant_get needs a format that matches the real type, so a signal of another shape is
  // dropped first.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* group = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // &s lends pointers into parameters, to be neither freed nor kept; v hands over a reference,
  // which is why only value is released.
  g_variant_get(parameters, "(&s&sv)", &group, &key, &value);
  if (g_strcmp0(group, kAppearance) == 0 && g_strcmp0(key, kColourScheme) == 0)
    apply(GTK_SETTINGS(settings), colour_scheme_of(value));
  g_variant_unref(value);
}

void on_read(GObject* bus, GAsyncResult* result, gpointer settings) {
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  if (!reply) return;  // no portal, or no such setting: GTK's own setting stands
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  apply(GTK_SETTINGS(settings), colour_scheme_of(value));
  g_variant_unref(value);
  g_variant_unref(reply);
}

}  // namespace

std::optional<bool> prefer_dark_from_portal(guint32 color_scheme) {
  if (color_scheme == 1) return true;
  if (color_scheme == 2) return false;
  return std::nullopt;
}

void follow_desktop_colour_scheme(GDBusConnection* bus, GtkSettings* settings) {
  // Both stay referenced for the rest of the process: the subscription lives
  // as long as the program.
  g_object_ref(bus);
  g_object_ref(settings);
  // Subscribed before Read is sent, so a change made while the call is under way is not lost.
  g_dbus_connection_signal_subscribe(bus, kPortal, kSettingsInterface, "SettingChanged", kPortalPath, kAppearance,
                                     G_DBUS_SIGNAL_FLAGS_NONE, &on_setting_changed, settings, nullptr);
  g_dbus_connection_call(bus, kPortal, kPortalPath, kSettingsInterface, "Read",
                         g_variant_new("(ss)", kAppearance, kColourScheme), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &on_read, settings);
}

void follow_desktop_colour_scheme() {
  // Asked for a session bus the session does not have, GLib would start one
  // of its own; only an existing bus is used.
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string runtime_bus = std::string(g_get_user_runtime_dir()) + "/bus";
  if ((!address || !*address) && !g_file_test(runtime_bus.c_str(), G_FILE_TEST_EXISTS)) return;
  g_bus_get(G_BUS_TYPE_SESSION, nullptr,
            [](GObject*, GAsyncResult* result, gpointer) {
              GDBusConnection* bus = g_bus_get_finish(result, nullptr);
              if (!bus) return;
              follow_desktop_colour_scheme(bus, gtk_settings_get_default());
              // Drops the reference from g_bus_get_finish; the function called above has taken its
              // own.
              g_object_unref(bus);
            },
            nullptr);
}

}  // namespace velk::shell
