/*
 * Answers questions about a GTK window in physical pixels and sends desktop notifications over the
 * session bus. GTK counts in logical pixels, so the geometry code multiplies by the window's scale
 * on the way out and divides on the way in. A notification is a chain of asynchronous steps,
 * on_bus, on_capabilities and on_notified, which hand one heap-allocated Notification along until
 * finish reports the outcome and deletes it. GtkDesktop offers both halves to the command layer
 * once register_desktop has run.
 */
#include "shell/desktop_gtk.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace velk::shell {
namespace {

using torvel_offload::WindowFacts;
using torvel_offload::WindowPoint;
using torvel_offload::WorkArea;

// Holds for each call by itself: GetCapabilities and Notify may take ten seconds apiece before
// they fail.
constexpr int kNotifyTimeoutMs = 10000;

// Zero and negative sizes become 0, since a negative int cast to unsigned would turn into a huge
// number. 600 at scale 2 gives 1200.
std::uint32_t physical(int logical, int scale) {
  return logical > 0 ? static_cast<std::uint32_t>(logical) * static_cast<std::uint32_t>(scale) : 0;
}

// Rounds to the nearest logical pixel and stays at 1 or more, because gtk_window_resize takes no
// zero size: 1201 at scale 2 is 600.5 and gives 601, 0 gives 1.
int logical(std::uint32_t physical_px, int scale) {
  return std::max(1, static_cast<int>(std::lround(static_cast<double>(physical_px) / scale)));
}

// GObject holds the address of window_ itself as a weak pointer, so an instance must stay where it
// was built; the destructor withdraws the address, or GObject would later write null into freed
// memory.
class GtkWindowGeometry final : public torvel_offload::WindowGeometry {
 public:
  explicit GtkWindowGeometry(GtkWindow* window) : window_(window) {
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  }
  ~GtkWindowGeometry() override {
    if (window_) g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  }

  velk::Result<WindowFacts> facts() override {
    GdkWindow* gdk = shown();
    if (!gdk) return velk::Error::other(window_ ? "the window is not shown" : "the window is closed");
    const int scale = scale_factor();
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    WindowFacts facts;
    facts.scale = scale;
    facts.inner_width = physical(width, scale);
    facts.inner_height = physical(height, scale);
    facts.outer_height = physical(frame.height, scale);
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk)) {
      GdkRectangle area{};
      gdk_monitor_get_workarea(monitor, &area);
      facts.work_area = WorkArea{static_cast<std::int64_t>(area.y) * scale, physical(area.height, scale)};
    }
    return facts;
  }

  velk::Status set_inner_size(std::uint32_t width, std::uint32_t height) override {
    if (!shown()) return velk::Error::other("the window is closed");
    const int scale = scale_factor();
    gtk_window_resize(window_, logical(width, scale), logical(height, scale));
    return {};
  }

  std::optional<WindowPoint> outer_position() override {
    GdkWindow* gdk = shown();
    if (!gdk) return std::nullopt;
#ifdef GDK_WINDOWING_WAYLAND
    // Wayland does not tell programs where their windows are, nor let them move them.
    if (GDK_IS_WAYLAND_DISPLAY(gdk_window_get_display(gdk))) return std::nullopt;
#endif
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    const int scale = scale_factor();
    return WindowPoint{static_cast<std::int64_t>(x) * scale, static_cast<std::int64_t>(y) * scale};
  }

  void move_to(WindowPoint top_left) override {
    if (!shown()) return;
    const int scale = scale_factor();
    // The division drops the fraction toward zero, 101 at scale 2 becoming 50; a position from
    // outer_position comes back exactly while the scale is unchanged.
    gtk_window_move(window_, static_cast<int>(top_left.x / scale), static_cast<int>(top_left.y / scale));
  }

 private:
  // Null both when the window is finalised and while it has no GDK window yet. The public methods
  // call it first, as scale_factor needs a live window_.
  GdkWindow* shown() const { return window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr; }
  int scale_factor() const { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))); }

  GtkWindow* window_;  // cleared by GObject when the window is finalised
};

// One notification on its way: asks the server whether it reads markup,
// then sends the notification.
struct Notification {
  std::string title;
  std::string body;
  std::function<void(velk::Status)> done;
  GDBusConnection* bus = nullptr;

  ~Notification() {
    if (bus) g_object_unref(bus);
  }

  // Ends the chain, with success when error is null. It takes over error and deletes the object,
  // so a caller must not touch n afterwards; done runs first, while the message is still alive.
  void finish(GError* error) {
    if (done) done(error ? velk::Status(velk::Error::other(error->message)) : velk::Status());
    if (error) g_error_free(error);
    delete this;
  }
};

void call_notifications(Notification* n, const char* method, GVariant* params, const GVariantType* reply_type,
                        GAsyncReadyCallback next) {
  g_dbus_connection_call(n->bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", method, params, reply_type, G_DBUS_CALL_FLAGS_NONE,
                         kNotifyTimeoutMs, nullptr, next, n);
}

void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
  auto* n = static_cast<Notification*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) g_variant_unref(reply);
  n->finish(error);
}

void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
  auto* n = static_cast<Notification*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  // Without the capabilities nothing is sent; the error goes straight to done.
  if (!reply) return n->finish(error);
  bool markup = false;
  GVariantIter* caps = nullptr;
  const char* cap = nullptr;
  // caps is a heap iterator to free, while each cap points into reply, so reply is released only
  // after the loop.
  g_variant_get(reply, "(as)", &caps);
  while (g_variant_iter_next(caps, "&s", &cap)) markup = markup || std::strcmp(cap, "body-markup") == 0;
  g_variant_iter_free(caps);
  g_variant_unref(reply);

  // The body is the program's plain text: a server that reads markup must
  // not take a card's name for a tag.
  gchar* body = markup ? g_markup_escape_text(n->body.c_str(), -1) : g_strdup(n->body.c_str());
  GVariantBuilder actions, hints;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // Id 0 replaces no earlier notification and -1 leaves the display time to the server.
  // g_variant_new copies the strings and uses up both builders, so only body is left to free.
  GVariant* params = g_variant_new("(susssasa{sv}i)", "Velk", 0u, "", n->title.c_str(), body, &actions, &hints, -1);
  g_free(body);
  call_notifications(n, "Notify", params, G_VARIANT_TYPE("(u)"), on_notified);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto* n = static_cast<Notification*>(data);
  GError* error = nullptr;
  n->bus = g_bus_get_finish(result, &error);
  if (!n->bus) return n->finish(error);
  call_notifications(n, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), on_capabilities);
}

class GtkDesktop final : public torvel_offload::Desktop {
 public:
  GtkDesktop(std::shared_ptr<torvel_offload::EventSink> main_sink, GtkWindow* main_window)
      : main_sink_(std::move(main_sink)), main_geometry_(gtk_window_geometry(main_window)) {}

  std::shared_ptr<torvel_offload::WindowGeometry> window_of(const torvel_offload::EventSink& window) override {
    // Matched by address. Holding main_sink_ keeps that address from being reused by another sink.
    return &window == main_sink_.get() ? main_geometry_ : nullptr;
  }

  void notify(const std::string& title, const std::string& body, std::function<void(velk::Status)> done) override {
    send_desktop_notification(title, body, std::move(done));
  }

 private:
  std::shared_ptr<torvel_offload::EventSink> main_sink_;
  std::shared_ptr<torvel_offload::WindowGeometry> main_geometry_;
};

}  // namespace

std::shared_ptr<torvel_offload::WindowGeometry> gtk_window_geometry(GtkWindow* window) {
  return std::make_shared<GtkWindowGeometry>(window);
}

void send_desktop_notification(const std::string& title, const std::string& body,
                               std::function<void(velk::Status)> done) {
  auto* n = new Notification{title, body, std::move(done)};
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, n);
}

void register_desktop(const MainWindow& window) {
  torvel_offload::set_desktop(std::make_shared<GtkDesktop>(window.event_sink(), window.window()));
}

}  // namespace velk::shell
