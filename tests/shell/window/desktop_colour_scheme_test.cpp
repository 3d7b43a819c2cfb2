// The desktop's light or dark preference reaches GTK's setting (which the
// web view's prefers-color-scheme follows), read from a stand-in settings
// portal on a private bus, at start and on every change.
#include "shell/desktop_colour_scheme.h"

#include <gtest/gtest.h>

#include <optional>

#include "shell/window/gtk_pump.h"

namespace velk::shell {
namespace {

// 1 asks for dark and 2 for light. 0 (no preference) and values outside the known range, such as
// 7, give no answer at all rather than false, so the caller can leave the setting alone.
TEST(DesktopColourScheme, PortalValuesMapToGtksSetting) {
  EXPECT_EQ(prefer_dark_from_portal(1), std::optional<bool>(true));
  EXPECT_EQ(prefer_dark_from_portal(2), std::optional<bool>(false));
  EXPECT_EQ(prefer_dark_from_portal(0), std::nullopt);
  EXPECT_EQ(prefer_dark_from_portal(7), std::nullopt);
}

// org.freedesktop.portal.Settings with one value, answering Read as the
// portal does (a variant inside a variant).
class FakePortal {
 public:
  // The object is registered before the name is asked for, so a caller that finds the name also
  // finds Read. Owning the name completes later, through the main loop, which is why tests pump
  // until named is true.
  explicit FakePortal(GDBusConnection* bus, guint32 scheme) : bus_(bus), scheme_(scheme) {
    static const char* xml =
        "<node><interface name='org.freedesktop.portal.Settings'>"
        "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='v' direction='out'/></method>"
        "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
        "</interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer self) {
          const gchar* group = nullptr;
          const gchar* key = nullptr;
          // "&s" lends pointers into params instead of copying, so neither string is freed.
          g_variant_get(params, "(&s&s)", &group, &key);
          auto* portal = static_cast<FakePortal*>(self);
          // Counted before the key is checked, so a refused Read counts too.
          ++portal->reads;
          if (g_strcmp0(group, "org.freedesktop.appearance") != 0 || g_strcmp0(key, "color-scheme") != 0) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "none");
            return;
          }
          // With scheme 1 the reply is (<<uint32 1>>): the inner variant is made by hand and the
          // "v" in the format adds the outer one.
          g_dbus_method_invocation_return_value(
              invocation, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(portal->scheme_))));
        },
        nullptr, nullptr, {}};
    object_ = g_dbus_connection_register_object(bus_, "/org/freedesktop/portal/desktop", info->interfaces[0], &vtable,
                                                this, nullptr, nullptr);
    // The registration holds its own reference to the interface, so the parsed node can go.
    g_dbus_node_info_unref(info);
    owner_ = g_bus_own_name_on_connection(
        bus_, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakePortal*>(self)->named = true; }, nullptr,
        this, nullptr);
  }
  // Both registrations carry a pointer to this object, so they end before its memory does. The
  // portal is a local of the test and so goes before TearDown closes the connection.
  ~FakePortal() {
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_, object_);
  }

  // The signal wraps the value in one variant, where Read wraps it in two. scheme_ is updated
  // first, so a Read after the signal would give the same answer.
  void change(guint32 scheme) {
    scheme_ = scheme;
    g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                                  "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                                g_variant_new_uint32(scheme)),
                                  nullptr);
  }

  // Plain types are enough: GLib delivers the callbacks that set these through the main context,
  // which the test itself pumps.
  int reads = 0;
  bool named = false;

 private:
  GDBusConnection* bus_;
  guint32 scheme_;
  guint object_ = 0;
  guint owner_ = 0;
};

class DesktopColourSchemeBus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display (run under xvfb-run)";
    gchar* daemon = g_find_program_in_path("dbus-daemon");
    if (!daemon) GTEST_SKIP() << "dbus-daemon is missing";
    g_free(daemon);
    // The private bus clears DISPLAY (and sets the bus address) for the whole
    // process; both are put back afterwards for the window tests.
    saved_display_ = g_strdup(g_getenv("DISPLAY"));
    // Copied, because a pointer from g_getenv may not survive a change to the environment. An
    // unset variable is kept as null.
    saved_address_ = g_strdup(g_getenv("DBUS_SESSION_BUS_ADDRESS"));
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    // Two private connections, so portal and follower meet only over the bus, as separate programs
    // do, and closing them leaves the shared session connection alone. The message bus flag makes
    // each register with the bus, without which it could not own a name.
    portal_side_ = g_dbus_connection_new_for_address_sync(g_test_dbus_get_bus_address(bus_),
                                                          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                          nullptr, nullptr, nullptr);
    app_side_ = g_dbus_connection_new_for_address_sync(g_test_dbus_get_bus_address(bus_),
                                                       GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                       nullptr, nullptr, nullptr);
    ASSERT_TRUE(portal_side_ && app_side_);
    settings_ = gtk_settings_get_default();
    g_object_get(settings_, "gtk-application-prefer-dark-theme", &saved_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after a skip in SetUp; with no bus started there is nothing to undo.
    if (!bus_) return;
    g_object_set(settings_, "gtk-application-prefer-dark-theme", saved_, nullptr);
    // The follower keeps its connection for the life of the process; close
    // it so the private bus can go down.
    g_dbus_connection_close_sync(app_side_, nullptr, nullptr);
    g_dbus_connection_close_sync(portal_side_, nullptr, nullptr);
    g_object_unref(portal_side_);
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
    restore("DISPLAY", saved_display_);
    restore("DBUS_SESSION_BUS_ADDRESS", saved_address_);
  }
  // Takes over value and frees it. Null means the variable was unset, which is not the same as
  // empty, so it is removed again.
  static void restore(const char* name, gchar* value) {
    if (value) g_setenv(name, value, TRUE);
    else g_unsetenv(name);
    g_free(value);
  }
  bool prefers_dark() {
    // A gboolean is as wide as an int, and g_object_get writes all of it; the address of a C++
    // bool would be too small.
    gboolean dark = FALSE;
    g_object_get(settings_, "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark;
  }

  GTestDBus* bus_ = nullptr;
  GDBusConnection* portal_side_ = nullptr;
  GDBusConnection* app_side_ = nullptr;
  GtkSettings* settings_ = nullptr;
  gboolean saved_ = FALSE;
  gchar* saved_display_ = nullptr;
  gchar* saved_address_ = nullptr;
};

TEST_F(DesktopColourSchemeBus, FollowsThePortalAtStartAndOnEveryChange) {
  // Starts from light, so the dark setting awaited below can only come from the portal's 1.
  g_object_set(settings_, "gtk-application-prefer-dark-theme", FALSE, nullptr);
  FakePortal portal(portal_side_, 1);
  // The follower reads the value at start, so the portal must be on the bus before it is called.
  ASSERT_TRUE(pump_until([&] { return portal.named; }, std::chrono::seconds(10)));
  follow_desktop_colour_scheme(app_side_, settings_);
  ASSERT_TRUE(pump_until([&] { return prefers_dark(); }, std::chrono::seconds(10)));

  portal.change(2);
  ASSERT_TRUE(pump_until([&] { return !prefers_dark(); }, std::chrono::seconds(10)));
  // "No preference" leaves GTK's setting as it is.
  portal.change(1);
  ASSERT_TRUE(pump_until([&] { return prefers_dark(); }, std::chrono::seconds(10)));
  // Sent while the setting is dark: had it been light, ignoring 0 and taking it for light would
  // look the same.
  portal.change(0);
  // Never done, so this pumps for the full second and gives a wrong change time to show.
  pump_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_TRUE(prefers_dark());
  // The one Read at start; the later values were taken from the signals.
  EXPECT_EQ(portal.reads, 1);
}

TEST_F(DesktopColourSchemeBus, WithoutAPortalGtksOwnSettingStands) {
  // Starts from dark, so a follower that fell back to light without a portal would be noticed.
  g_object_set(settings_, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  follow_desktop_colour_scheme(app_side_, settings_);
  pump_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_TRUE(prefers_dark());
}

}  // namespace
}  // namespace velk::shell
