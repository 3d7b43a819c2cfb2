// The program's one window: a WebKit view showing the embedded page under
// the app's own URI scheme, with the command bridge attached.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/commands/dispatcher.h"
#include "shell/shell_services.h"

namespace velk::shell {

inline constexpr const char* kScheme = "velk";
inline constexpr const char* kOrigin = "velk://localhost";
// The browser name a WebDriver session asks for.
inline constexpr const char* kAutomationName = "velk";

struct WindowConfig {
  std::string title = "Velk";
  int width = 1200, height = 880;
  int min_width = 720, min_height = 600;
  std::string start_page = "/index.html";
  // Where the web view keeps local storage across restarts.
  std::filesystem::path web_data_dir;
  std::filesystem::path web_cache_dir;
  // Lets WebKitWebDriver drive the window (tests only; the program's
  // --automation switch). Without it the window refuses automation.
  bool automation = false;
  // The shell's own services offered to the page (updater, relaunch).
  ShellServices services;
};

class MainWindow {
 public:
  // Builds and shows the window and starts loading the page. Main thread only.
  explicit MainWindow(const WindowConfig& config);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }

  // Where commands called from this window send their events. The sink may
  // outlive the window: events after the window is gone are dropped.
  std::shared_ptr<torvel_offload::EventSink> event_sink() const;

  // Called on the main thread once the window has been closed.
  void on_closed(std::function<void()> fn) { on_closed_ = std::move(fn); }

 private:
  struct Sink;
  static void serve_scheme(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);

  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::shared_ptr<Sink> sink_;
  std::function<void()> on_closed_;
  std::string start_uri_;
  bool automation_ = false;
  ShellServices services_;
};

// What a close request of a window does to running offloads: every run is
// asked to stop; windows printing reports ("report-pdf-...") are not watched.
void on_main_window_event(const std::string& window_label, bool close_requested);

}  // namespace velk::shell
