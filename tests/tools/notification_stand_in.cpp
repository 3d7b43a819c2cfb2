// A stand-in for the desktop's notification service, for the tests of the
// whole program on a private session bus:
//
//   DBUS_SESSION_BUS_ADDRESS=... velk-notification-stand-in RECORD-FILE
//
// Owns org.freedesktop.Notifications on that bus, appends one JSON line
// {"app", "summary", "body"} to RECORD-FILE for each notification it is
// asked to show, answers each with a fresh id, and prints "ready" once it
// owns the name. It reads no markup, so bodies arrive as the program's plain
// text. Ends on SIGTERM or SIGINT, or when the bus goes away.
#include <fcntl.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "support/notifications_interface.h"

namespace {

struct Service {
  std::string record_file;
  guint32 next_id = 1;
  GMainLoop* loop = nullptr;
  int status = 0;
};

// One whole line in one write, so a reader never sees half a record.
bool append_line(const std::string& file, const std::string& line) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool whole = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  return ::close(fd) == 0 && whole;
}

void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
               GDBusMethodInvocation* invocation, gpointer data) {
  auto* service = static_cast<Service*>(data);
  if (std::strcmp(method, "GetCapabilities") == 0) {
    const char* caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (std::strcmp(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(ssss)", "velk-stand-in", "velk tests", "1", "1.2"));
  } else if (std::strcmp(method, "CloseNotification") == 0) {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    gint32 timeout = 0;
    g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr,
                  &timeout);
    const nlohmann::json record = {{"app", app}, {"summary", summary}, {"body", body}};
    if (!append_line(service->record_file, record.dump() + "\n")) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "the stand-in could not record the notification");
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", service->next_id++));
  }
}

void quit_with(Service* service, int status) {
  service->status = status;
  g_main_loop_quit(service->loop);
}

}  // namespace

int main(int argc, char** argv) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (argc != 2 || !address || !*address) {
    std::fprintf(stderr, "usage: DBUS_SESSION_BUS_ADDRESS=... %s RECORD-FILE\n", argv[0]);
    return 2;
  }
  Service service;
  service.record_file = argv[1];
  service.loop = g_main_loop_new(nullptr, FALSE);

  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "cannot reach the bus: %s\n", error->message);
    return 1;
  }
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  g_signal_connect(bus, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer s) {
                     quit_with(static_cast<Service*>(s), 0);
                   }),
                   &service);

  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(velk::test::kNotificationsInterface, nullptr);
  static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, &service,
                                    nullptr, nullptr);
  g_dbus_node_info_unref(node);
  g_bus_own_name_on_connection(
      bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const gchar*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer s) {
        std::fprintf(stderr, "the notification service's name is taken\n");
        quit_with(static_cast<Service*>(s), 1);
      },
      &service, nullptr);

  auto stop = [](gpointer s) -> gboolean {
    quit_with(static_cast<Service*>(s), 0);
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGTERM, stop, &service);
  g_unix_signal_add(SIGINT, stop, &service);
  g_main_loop_run(service.loop);
  g_object_unref(bus);
  g_main_loop_unref(service.loop);
  return service.status;
}
