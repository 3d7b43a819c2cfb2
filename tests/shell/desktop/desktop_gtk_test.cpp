// The GTK desktop: notifications reach the freedesktop notification service
// on the session bus (a private bus with a stand-in server here), and the
// main window's geometry adapter sizes a real window under a display.
#include "shell/desktop_gtk.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/window_fit.h"
#include "shell/window/gtk_pump.h"
#include "support/notifications_interface.h"

namespace velk::shell {
namespace {

// A notification server that records what it was asked to show.
struct NotificationServer {
  // Read afresh on each GetCapabilities call, so a test can change the list between two
  // notifications without restarting the server.
  std::vector<std::string> capabilities;
  std::string app, summary, body;
  int shown = 0;
};

// GDBus calls this for each method call on the registered object, with `data` being the server
// pointer given at registration. Every branch has to answer the invocation, because a caller left
// without a reply waits until its call times out.
void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
               GDBusMethodInvocation* invocation, gpointer data) {
  auto* server = static_cast<NotificationServer*>(data);
  if (std::string(method) == "GetCapabilities") {
    GVariantBuilder caps;
    g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
    for (const auto& c : server->capabilities) g_variant_builder_add(&caps, "s", c.c_str());
    // g_variant_new consumes the builder for the "as" part, so it needs no clearing afterwards.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
    return;
  }
  if (std::string(method) != "Notify") {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported", method);
    return;
  }
  const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
  guint32 replaces = 0;
  gint32 timeout = 0;
  // The & formats lend pointers into `params` instead of copying, so the strings are copied into
  // the server's fields before the call is answered. The two nullptr arguments skip the actions
  // and the hints.
  g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr, &timeout);
  server->app = app;
  server->summary = summary;
  server->body = body;
  ++server->shown;
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
}

// Gives each test a session bus of its own. Without a call to serve() that bus has no notification
// server, which is itself a case under test.
class PrivateBus : public testing::Test {
 protected:
  void SetUp() override {
    // The private bus unsets DISPLAY (against X11 autolaunch); later tests need it back.
    if (const char* display = std::getenv("DISPLAY")) display_ = display;
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    // Bringing the bus up also points DBUS_SESSION_BUS_ADDRESS at it, so code that looks up the
    // session bus finds this one and not the user's.
    g_test_dbus_up(bus_);
  }
  void TearDown() override {
    // Undone in reverse of serve(): the name, the object, then the connection, all while the bus
    // still runs. The checks skip these steps when serve() never ran.
    if (owner_) g_bus_unown_name(owner_);
    if (server_conn_) {
      g_dbus_connection_unregister_object(server_conn_, object_);
      g_dbus_connection_close_sync(server_conn_, nullptr, nullptr);
      g_object_unref(server_conn_);
    }
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
    if (display_) ::setenv("DISPLAY", display_->c_str(), 1);
  }

  // Starts the stand-in server under the well-known name.
  void serve(NotificationServer* server) {
    GError* error = nullptr;
    // The server opens a connection of its own by address rather than the shared session one, so
    // it can be closed in TearDown. The message bus flag makes GDBus register with the bus daemon,
    // without which the connection could not own a name.
    server_conn_ = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_TRUE(server_conn_) << error->message;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(velk::test::kNotificationsInterface, nullptr);
    static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so a client that sees the name
    // already finds something there to call.
    object_ = g_dbus_connection_register_object(server_conn_, "/org/freedesktop/Notifications", node->interfaces[0],
                                                &vtable, server, nullptr, nullptr);
    // The registration holds its own reference to the interface description, so the node can be
    // released here.
    g_dbus_node_info_unref(node);
    bool acquired = false;
    owner_ = g_bus_own_name_on_connection(
        server_conn_, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer flag) { *static_cast<bool*>(flag) = true; }, nullptr, &acquired,
        nullptr);
    // The name is granted through a callback from the main loop, so the loop has to run before
    // `acquired` can turn true.
    ASSERT_TRUE(pump_until([&] { return acquired; }));
  }

  // Sends one notification and waits for its outcome.
  velk::Status notify(const std::string& title, const std::string& body) {
    std::optional<velk::Status> outcome;
    send_desktop_notification(title, body, [&](velk::Status s) { outcome = std::move(s); });
    EXPECT_TRUE(pump_until([&] { return outcome.has_value(); }));
    // If the wait ran out, the test gets an error status instead of reading an empty optional.
    return outcome.value_or(velk::Error::other("no answer"));
  }

  // Empty when DISPLAY was not set at the start, in which case TearDown leaves it unset.
  std::optional<std::string> display_;
  GTestDBus* bus_ = nullptr;
  GDBusConnection* server_conn_ = nullptr;
  // GLib ids are never 0 on success, so 0 stands for "not registered" and "no name owned".
  guint object_ = 0, owner_ = 0;
};

TEST_F(PrivateBus, NotificationBodyIsPlainTextForEveryServer) {
  NotificationServer server;
  server.capabilities = {"body", "body-markup"};
  serve(&server);
  const std::string body = "Bay 3\n1 of 2 cards verified · 1 failed\n<A001> & B - failed";
  ASSERT_TRUE(notify("Velk: queue done", body).ok());
  EXPECT_EQ(server.app, "Velk");
  EXPECT_EQ(server.summary, "Velk: queue done");
  // With body-markup offered, < > and & must arrive as entities, so <A001> becomes &lt;A001&gt;,
  // while the line breaks and the middle dot pass unchanged.
  EXPECT_EQ(server.body, "Bay 3\n1 of 2 cards verified · 1 failed\n&lt;A001&gt; &amp; B - failed");

  // The sender has to notice the changed list: an answer remembered from the first notification
  // would still escape the body and fail the comparison below.
  server.capabilities = {"body"};  // no markup: the text goes as it is
  ASSERT_TRUE(notify("t", body).ok());
  EXPECT_EQ(server.body, body);
  EXPECT_EQ(server.shown, 2);
}

TEST_F(PrivateBus, NoNotificationServerIsAnErrorWithTheBusText) {
  velk::Status shown = notify("t", "b");
  ASSERT_FALSE(shown.ok());
  EXPECT_NE(shown.error().message.find("org.freedesktop.Notifications"), std::string::npos) << shown.error().message;
}

TEST(GtkWindowGeometry, FitsARealWindowToTheWorkArea) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display (run under xvfb-run)";
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_default_size(window, 700, 400);
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_window_move(window, 0, 300);
  auto geometry = gtk_window_geometry(window);
  // Mapping and moving happen asynchronously, so the test waits until both have taken effect. The
  // size and position asked for are in logical pixels and the facts in device pixels: at scale 2
  // the wait is for a height of 800 and a y of 600.
  ASSERT_TRUE(pump_until([&] {
    auto facts = geometry->facts();
    auto at = geometry->outer_position();
    return facts.ok() && facts->inner_height == 400u * static_cast<std::uint32_t>(facts->scale) && at &&
           at->y == 300 * static_cast<std::int64_t>(facts->scale);
  }));
  auto facts = geometry->facts();
  ASSERT_TRUE(facts.ok()) << facts.error().message;
  ASSERT_TRUE(facts->work_area.has_value());
  // The height the window manager's decorations add. With a frame of 30 and a work area 1000 high,
  // the inner height to expect is 970.
  const std::uint32_t frame = facts->outer_height - facts->inner_height;
  const std::uint32_t want = facts->work_area->height - frame;

  torvel_offload::FitState state;
  // The requested height of 100000 is far beyond a normal screen, so the result must be the work
  // area's limit and not the request.
  ASSERT_TRUE(torvel_offload::fit_window_height(state, *geometry, 100000).ok());
  EXPECT_EQ(state.last_fit_h, want);
  EXPECT_TRUE(pump_until([&] {
    auto now = geometry->facts();
    return now.ok() && now->inner_height == want;
  }, std::chrono::seconds(10))) << "the window did not reach " << want;
  // Grown from 300 down it would pass the bottom of the work area: moved up.
  EXPECT_TRUE(pump_until([&] {
    // The outer height now equals the whole work area, so the top edge is the one position where
    // the window fits.
    auto at = geometry->outer_position();
    return at && at->y == facts->work_area->top;
  }, std::chrono::seconds(10)));

  gtk_widget_destroy(GTK_WIDGET(window));
  // The adapter outlives the window it was made for and must answer with an error instead of
  // touching the destroyed widget.
  auto closed = geometry->facts();
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().message, "the window is closed");
}

}  // namespace
}  // namespace velk::shell
