#include "shell/report_pdf_printer.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "app/report/pdf_checks.h"
#include "app/report/report_pages.h"
#include "common/no_destructor.h"
#include "shell/report_scheme.h"

namespace velk::shell {
namespace {

namespace pdf = offload_app::report_pdf;
using Clock = std::chrono::steady_clock;

// Tells the print thread that the page is ready: once the fonts are in,
// the address's fragment becomes "velk-pdf-ready". Pages without a report
// sheet never signal.
constexpr const char* kReadySignal =
    "window.addEventListener('load',function(){if(!document.querySelector('.sheet'))return;var "
    "f=(document.fonts&&document.fonts.ready)||Promise.resolve();f.then(function(){setTimeout(function(){location."
    "replace('#velk-pdf-ready');},60);});});";

// How long a print may run on past its deadline before it is given up, so
// a print that is about to finish is not cut off under its window and file.
constexpr auto kPrintGrace = std::chrono::seconds(10);
// How long the PDF thread waits for the main loop to take a small job.
constexpr auto kMainLoopWait = std::chrono::seconds(5);
// Once the program is closing, how long a print under way may still take
// to finish before it is given up, and how often a print looks for that.
constexpr auto kClosingPrintWait = std::chrono::seconds(3);
constexpr auto kClosingPoll = std::chrono::milliseconds(50);

struct ReportWindow {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

// The open report windows by label. Main thread only.
std::map<std::string, ReportWindow>& windows() {
  static NoDestructor<std::map<std::string, ReportWindow>> open;
  return *open;
}

ReportWindow* find_window(const std::string& label) {
  auto it = windows().find(label);
  return it == windows().end() ? nullptr : &it->second;
}

// Runs fn on the main thread and waits up to `wait` for its answer; nothing
// when the main loop did not run it in time (the program is ending). The
// job is queued as an idle source, never run on the calling thread.
template <class T>
std::optional<T> on_main_thread(std::function<T()> fn, Clock::duration wait) {
  struct Call {
    std::mutex mutex;
    std::condition_variable cv;
    std::function<T()> fn;
    std::optional<T> result;
  };
  auto call = std::make_shared<Call>();
  call->fn = std::move(fn);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        Call& c = **static_cast<std::shared_ptr<Call>*>(data);
        T r = c.fn();
        {
          std::lock_guard lock(c.mutex);
          c.result = std::move(r);
        }
        c.cv.notify_all();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Call>(call), [](gpointer data) { delete static_cast<std::shared_ptr<Call>*>(data); });
  std::unique_lock lock(call->mutex);
  call->cv.wait_for(lock, wait, [&] { return call->result.has_value(); });
  return call->result;
}

gboolean only_report_pages(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
    const char* uri = webkit_uri_request_get_uri(request);
    const std::string prefix = std::string(pdf::kScheme) + "://";
    if (!uri || !g_str_has_prefix(uri, prefix.c_str())) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

velk::Status open_on_main(const std::string& label, const std::string& address, pdf::Paper paper) {
  if (find_window(label)) return velk::Error::invalid_input("a window of that name is already open");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* ready = webkit_user_script_new(kReadySignal, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, ready);
  webkit_user_script_unref(ready);
  // The report's own markup runs no script; only the ready signal above does.
  WebKitSettings* settings = webkit_settings_new_with_settings("enable-javascript-markup", FALSE, nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", report_web_context(),
                                            "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  set_view_label(view, label);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&only_report_pages), nullptr);

  // The page laid out at the paper's width in CSS pixels (96 per inch).
  const int width = paper == pdf::Paper::Letter ? 816 : 794;
  const int height = paper == pdf::Paper::Letter ? 1056 : 1123;
  GtkWidget* window = gtk_offscreen_window_new();  // never shown on screen, never focused
  gtk_window_set_title(GTK_WINDOW(window), "Velk report");
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
  gtk_widget_set_size_request(GTK_WIDGET(view), width, height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  windows()[label] = ReportWindow{window, view};
  webkit_web_view_load_uri(view, address.c_str());
  return {};
}

// One print operation's outcome, shared by the operation's signal handlers
// (main thread) and the waiting PDF thread.
struct PrintRun {
  std::mutex mutex;
  std::condition_variable cv;
  bool finished = false;
  std::optional<std::string> failure;
  WebKitPrintOperation* operation = nullptr;  // kept alive until "finished"
};

void on_print_failed(WebKitPrintOperation*, GError* error, gpointer data) {
  auto& run = **static_cast<std::shared_ptr<PrintRun>*>(data);
  std::lock_guard lock(run.mutex);
  run.failure = std::string("the print operation did not finish") + (error ? std::string(": ") + error->message : "");
}

void on_print_finished(WebKitPrintOperation*, gpointer data) {
  auto* holder = static_cast<std::shared_ptr<PrintRun>*>(data);
  std::shared_ptr<PrintRun> run = *holder;
  {
    std::lock_guard lock(run->mutex);
    run->finished = true;
  }
  run->cv.notify_all();
  // "failed" comes before "finished": only now may the operation go, and not
  // from inside its own signal.
  g_idle_add(
      [](gpointer op) -> gboolean {
        g_object_unref(op);
        return G_SOURCE_REMOVE;
      },
      run->operation);
}

velk::Status start_print_on_main(const std::string& label, const std::string& pdf_path, pdf::Paper paper,
                                 unsigned page_limit, const std::shared_ptr<PrintRun>& run) {
  ReportWindow* w = find_window(label);
  if (!w) return velk::Error::other("no webview");
  GError* error = nullptr;
  char* uri = g_filename_to_uri(pdf_path.c_str(), nullptr, &error);
  if (!uri) {
    std::string why = error ? error->message : "the PDF path cannot be written as an address";
    if (error) g_error_free(error);
    return velk::Error::other(why);
  }
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, "Print to File");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  g_free(uri);
  gtk_print_settings_set_print_pages(settings, GTK_PRINT_PAGES_RANGES);
  GtkPageRange range{0, static_cast<int>(page_limit) - 1};
  gtk_print_settings_set_page_ranges(settings, &range, 1);

  GtkPageSetup* setup = gtk_page_setup_new();
  GtkPaperSize* size = gtk_paper_size_new(paper == pdf::Paper::Letter ? GTK_PAPER_NAME_LETTER : GTK_PAPER_NAME_A4);
  gtk_page_setup_set_paper_size(setup, size);
  gtk_paper_size_free(size);
  gtk_page_setup_set_top_margin(setup, 12, GTK_UNIT_MM);
  gtk_page_setup_set_bottom_margin(setup, 12, GTK_UNIT_MM);
  gtk_page_setup_set_left_margin(setup, 12, GTK_UNIT_MM);
  gtk_page_setup_set_right_margin(setup, 12, GTK_UNIT_MM);

  WebKitPrintOperation* op = webkit_print_operation_new(w->view);
  webkit_print_operation_set_print_settings(op, settings);
  webkit_print_operation_set_page_setup(op, setup);
  g_object_unref(settings);
  g_object_unref(setup);
  run->operation = op;
  const GClosureNotify drop = [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<PrintRun>*>(data); };
  g_signal_connect_data(op, "failed", G_CALLBACK(&on_print_failed), new std::shared_ptr<PrintRun>(run), drop,
                        GConnectFlags(0));
  g_signal_connect_data(op, "finished", G_CALLBACK(&on_print_finished), new std::shared_ptr<PrintRun>(run), drop,
                        GConnectFlags(0));
  webkit_print_operation_print(op);
  return {};
}

class GtkReportPrinter final : public pdf::PrintHost {
 public:
  explicit GtkReportPrinter(std::function<bool()> app_open) : app_open_(std::move(app_open)) {}

  bool app_open() override { return app_open_(); }

  velk::Status open_window(const std::string& label, const std::string& address, pdf::Paper paper) override {
    auto opened = on_main_thread<velk::Status>([=] { return open_on_main(label, address, paper); }, kMainLoopWait);
    if (!opened) return velk::Error::other("the program's main loop did not answer");
    return *opened;
  }

  std::optional<std::string> current_address(const std::string& label) override {
    auto address = on_main_thread<std::optional<std::string>>(
        [=]() -> std::optional<std::string> {
          ReportWindow* w = find_window(label);
          const char* uri = w ? webkit_web_view_get_uri(w->view) : nullptr;
          if (!uri) return std::nullopt;
          return std::string(uri);
        },
        kMainLoopWait);
    return address ? *address : std::nullopt;
  }

  velk::Status print(const std::string& label, const std::filesystem::path& pdf_file, pdf::Paper paper,
                     unsigned page_limit, pdf::Deadline deadline) override {
    auto run = std::make_shared<PrintRun>();
    const std::string path = pdf_file.string();
    auto started = on_main_thread<velk::Status>(
        [=] { return start_print_on_main(label, path, paper, page_limit, run); }, pdf::remaining(deadline) + kMainLoopWait);
    if (!started) return velk::Error::other("the program's main loop did not answer");
    if (!started->ok()) return *started;

    std::unique_lock lock(run->mutex);
    const auto finished = [&] { return run->finished; };
    while (!finished()) {
      if (Clock::now() >= deadline) {
        // Let an operation about to finish end before its window and file go.
        run->cv.wait_for(lock, kPrintGrace, finished);
        return velk::Error::other("the PDF was not ready in time");
      }
      if (!app_open_()) {
        if (run->cv.wait_for(lock, kClosingPrintWait, finished)) break;
        return velk::Error::other("the app is closing");
      }
      run->cv.wait_until(lock, std::min(deadline, Clock::now() + kClosingPoll), finished);
    }
    if (run->failure) return velk::Error::other(*run->failure);
    return {};
  }

  void close_window(const std::string& label) override {
    (void)on_main_thread<bool>(
        [=] {
          auto it = windows().find(label);
          if (it == windows().end()) return false;
          gtk_widget_destroy(it->second.window);
          windows().erase(it);
          return true;
        },
        kMainLoopWait);
  }

 private:
  std::function<bool()> app_open_;
};

}  // namespace

std::shared_ptr<pdf::PrintHost> make_report_printer(std::function<bool()> app_open) {
  return std::make_shared<GtkReportPrinter>(std::move(app_open));
}

void install_report_printer(std::function<bool()> app_open) {
  pdf::set_print_host(make_report_printer(std::move(app_open)));
}

}  // namespace velk::shell
