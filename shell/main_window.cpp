/*
 * Runs the program's page in a WebKit view inside a GTK window, serves its assets from a custom
 * URI scheme and carries messages both ways. A message from the page enters at on_bridge_message,
 * goes to dispatch_command or a shell service, and its answer returns through deliver_reply.
 * Events take a separate path: Sink::emit turns them into script for the view. Code that sends
 * events holds a Sink and not the window, so it may outlive the view; the view pointer inside is
 * cleared when the window or its web process goes.
 */
#include "shell/main_window.h"

#include <libsoup/soup.h>

#include <cstdio>
#include <mutex>
#include <vector>

#include "app/commands/run_registries.h"
#include "shell/bridge_script.h"
#include "shell/native_alert.h"
#include "shell/page_assets.h"

namespace velk::shell {

using torvel_offload::Json;

// Event delivery from any thread: the payload is posted to the main loop and
// handed to the view there, if the window still exists.
struct MainWindow::Sink final : torvel_offload::EventSink, std::enable_shared_from_this<MainWindow::Sink> {
  std::mutex mutex;
  WebKitWebView* view = nullptr;  // null once the window is gone; main thread reads/writes under mutex

  void emit(const std::string& event, const Json& payload) override {
    // The script text is built on the calling thread. Bytes that are not valid UTF-8 are replaced
    // in the dump, which would otherwise throw.
    auto* script = new std::string(
        event_delivery_script(event, payload.dump(-1, ' ', false, Json::error_handler_t::replace)));
    // This copy keeps the sink alive until the job is done, even if MainWindow has dropped its own
    // by then. It requires the sink to be owned by a shared_ptr, as make_shared sees to.
    auto* self = new std::shared_ptr<Sink>(shared_from_this());
    struct Job {
      std::string* script;
      std::shared_ptr<Sink>* sink;
    };
    // Runs the job at once if the caller owns the main context and queues it otherwise. The job
    // locks the mutex, so emit must not be called by a thread that holds it.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* job = static_cast<Job*>(data);
          Sink& sink = **job->sink;
          std::lock_guard lock(sink.mutex);
          if (sink.view)
            webkit_web_view_evaluate_javascript(sink.view, job->script->c_str(), -1, nullptr, nullptr, nullptr,
                                                nullptr, nullptr);
          return G_SOURCE_REMOVE;
        },
        new Job{script, self},
        [](gpointer data) {
          auto* job = static_cast<Job*>(data);
          delete job->script;
          delete job->sink;
          delete job;
        });
  }
};

namespace {

void finish_with_error(WebKitURISchemeRequest* request, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Replies travel back to the page on the main thread, whatever thread ran the body.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

// Uses up pending: the cleanup drops its references and deletes it. It must therefore run exactly
// once per message; a second call would touch freed memory, and without one the page's promise
// would stay open.
void deliver_reply(PendingReply* pending, velk::Result<Json> result) {
  struct Job {
    PendingReply* pending;
    velk::Result<Json> result;
  };
  auto* job = new Job{pending, std::move(result)};
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<Job*>(data);
        if (job->result.ok()) {
          std::string text = job->result->dump(-1, ' ', false, Json::error_handler_t::replace);
          JSCValue* value = jsc_value_new_from_json(job->pending->context, text.c_str());
          webkit_script_message_reply_return_value(job->pending->reply, value);
          g_object_unref(value);
        } else {
          webkit_script_message_reply_return_error_message(job->pending->reply, job->result.error().message.c_str());
        }
        return G_SOURCE_REMOVE;
      },
      job,
      [](gpointer data) {
        auto* job = static_cast<Job*>(data);
        webkit_script_message_reply_unref(job->pending->reply);
        g_object_unref(job->pending->context);
        delete job->pending;
        delete job;
      });
}

// False before anything is loaded, when the URI is null. The added slash ends the host name;
// without it an address whose host only starts with the origin's text would pass.
bool is_own_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && g_str_has_prefix(uri, (std::string(kOrigin) + "/").c_str());
}

}  // namespace

// Cancels the running offload when a window is asked to close, except for labels that start with
// report-pdf-. rfind with position 0 is a starts-with test: report-pdf-3 returns early, main goes
// on.
void on_main_window_event(const std::string& window_label, bool close_requested) {
  if (window_label.rfind("report-pdf-", 0) == 0) return;
  if (!close_requested) return;
  torvel_offload::cancel_offload();
}

// Builds from the inside out: context, content manager, view, window. The page is loaded near the
// end because its first script already needs the scheme, the message handler, the bridge and a
// sink that knows the view.
MainWindow::MainWindow(const WindowConfig& config)
    : sink_(std::make_shared<Sink>()),
      start_uri_(std::string(kOrigin) + config.start_page),
      automation_(config.automation),
      services_(config.services) {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", config.web_data_dir.c_str(), "base-cache-directory", config.web_cache_dir.c_str(),
      nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(context_, kScheme, &MainWindow::serve_scheme, this, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context_), kScheme);
  if (automation_) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(&MainWindow::on_automation_started), this);
  }

  content_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kBridgeHandler, nullptr);
  g_signal_connect(content_, (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                   G_CALLBACK(&MainWindow::on_bridge_message), this);
  std::vector<std::string> service_names;
  // The names come from the same map on_bridge_message later looks in, so the bridge is not told
  // of a service that would then be missing.
  for (const auto& entry : services_) service_names.push_back(entry.first);
  WebKitUserScript* bridge = webkit_user_script_new(bridge_script(VELK_VERSION, service_names).c_str(),
                                                    WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, bridge);
  webkit_user_script_unref(bridge);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                       content_, "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&MainWindow::on_decide_policy), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(&MainWindow::on_script_dialog), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&MainWindow::on_web_process_terminated), this);
  // The driver ends its session by closing the view; nothing else may.
  if (automation_) g_signal_connect(view_, "close", G_CALLBACK(&MainWindow::on_view_close), this);
  // No new windows: "create" left unhandled opens nothing, and new-window
  // navigations are refused in decide-policy.

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  GdkGeometry geometry{};
  geometry.min_width = config.min_width;
  geometry.min_height = config.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  // The window takes over the view's floating reference and so owns it; view_ is a plain pointer,
  // to be used only as long as the window exists.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(&MainWindow::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&MainWindow::on_destroy), this);

  {
    std::lock_guard lock(sink_->mutex);
    sink_->view = view_;
  }
  webkit_web_view_load_uri(view_, start_uri_.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
}

std::shared_ptr<torvel_offload::EventSink> MainWindow::event_sink() const { return sink_; }

// The sink is cut off first, so events still queued find no view. window_ is null if the window
// was closed already; otherwise the destroy call runs on_destroy, and with it on_closed_, while
// the members still exist.
MainWindow::~MainWindow() {
  {
    std::lock_guard lock(sink_->mutex);
    sink_->view = nullptr;
  }
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
  if (content_) g_object_unref(content_);
  if (context_) g_object_unref(context_);
}

void MainWindow::serve_scheme(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const PageAsset* asset = find_page_asset(path ? path : "/");
  if (!asset) return finish_with_error(request, "Not found");
  auto bytes = unpack(*asset);
  if (!bytes.ok()) return finish_with_error(request, bytes.error().message);

  // g_bytes_new copies, so the stream may be read after bytes has gone out of scope.
  GBytes* body = g_bytes_new(bytes->data(), bytes->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
  std::string type = content_type_for(asset->key);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_set_content_type(headers, type.c_str(), nullptr);
  // Tests only the start of the type, so a charset after text/html does not matter. The policy
  // goes with documents and is made for the asset being served.
  if (type.rfind("text/html", 0) == 0)
    soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy(*asset).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

// Turns the page's message into an Invocation and starts it. TRUE tells WebKit that the reply is
// dealt with here, though the answer may come after this returns.
gboolean MainWindow::on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                       gpointer self_ptr) {
  auto* self = static_cast<MainWindow*>(self_ptr);
  // Only the app's own page in the main view may call commands.
  if (!is_own_page(self->view_)) {
    webkit_script_message_reply_return_error_message(reply, "commands are not available to this page");
    return TRUE;
  }
  // A message names either a command or one of the shell's own services.
  JSCValue* service_value = jsc_value_object_get_property(message, "service");
  const bool is_service = jsc_value_is_string(service_value);
  JSCValue* command_value = is_service ? service_value : jsc_value_object_get_property(message, "command");
  // Here command_value is the same object as service_value; the extra reference balances the two
  // unrefs that follow.
  if (is_service) g_object_ref(command_value);
  g_object_unref(service_value);
  JSCValue* args_value = jsc_value_object_get_property(message, "args");
  char* command = jsc_value_is_string(command_value) ? jsc_value_to_string(command_value) : nullptr;
  char* args_json = jsc_value_to_json(args_value, 0);
  std::string command_text = command ? command : "";
  auto args = args_json ? torvel_offload::parse_args_text(args_json) : std::nullopt;
  g_free(command);
  g_free(args_json);
  g_object_unref(command_value);
  g_object_unref(args_value);
  // Arguments that are missing, unreadable or null all count as none: a message with only a
  // command has undefined args, which give no JSON, and an empty ParsedArgs steps in.
  if (!args || args->values.is_null()) args = torvel_offload::ParsedArgs{};

  // The reply and context are only lent for this call; the extra references let a command answer
  // later.
  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
  torvel_offload::Invocation inv;
  inv.command = std::move(command_text);
  inv.args = std::move(args->values);
  inv.duplicates = std::move(args->duplicates);
  inv.window = self->sink_;
  inv.resolve = [pending](velk::Result<Json> r) { deliver_reply(pending, std::move(r)); };
  if (!is_service) {
    torvel_offload::dispatch_command(std::move(inv));
    return TRUE;
  }
  auto service = self->services_.find(inv.command);
  if (service == self->services_.end()) {
    inv.resolve(velk::Error::other(inv.command + " is not available in this build"));
    return TRUE;
  }
  service->second(std::move(inv));
  return TRUE;
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitURIRequest* request = webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(nav));
    const char* uri = webkit_uri_request_get_uri(request);
    // Navigation stays within the program's own pages; a null address counts as foreign. The
    // remaining cases fall through to FALSE, which leaves the decision to WebKit.
    if (!uri || !g_str_has_prefix(uri, (std::string(kOrigin) + "/").c_str())) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer) {
  on_main_window_event("main", true);
  return FALSE;  // the window closes as asked
}

// GTK calls this before it takes the children apart, so view_ can still be used. on_closed_ comes
// last, when the sink and window_ are already cleared, because it may start the program's
// shutdown.
void MainWindow::on_destroy(GtkWidget*, gpointer self_ptr) {
  auto* self = static_cast<MainWindow*>(self_ptr);
  // The view goes with the window; its web process ending now is no crash.
  g_signal_handlers_disconnect_by_data(self->view_, self);
  {
    std::lock_guard lock(self->sink_->mutex);
    self->sink_->view = nullptr;
  }
  self->window_ = nullptr;
  if (self->on_closed_) self->on_closed_();
}

gboolean MainWindow::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self_ptr) {
  auto* self = static_cast<MainWindow*>(self_ptr);
  // The page asks its questions itself and uses only alert; a driven window
  // leaves alerts to WebKit, where the driver can answer them.
  if (self->automation_ || webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT) return FALSE;
  show_native_alert(self->window_, dialog);
  return TRUE;
}

// Treats every reason alike. The order matters: runs are cancelled, the old sink loses the view,
// the new one gets it, and only then is the start page loaded, so its first command already
// carries the new sink.
void MainWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer self_ptr) {
  auto* self = static_cast<MainWindow*>(self_ptr);
  // The page that started the running cards, and chose their tokens, is
  // gone; the page loaded in its place numbers its cards from the start
  // again. So its runs are stopped, and their last events and replies go
  // to the old page's sink, which no longer reaches the view: nothing an
  // old run sends can land on a new card that carries the same token.
  torvel_offload::cancel_offload();
  {
    std::lock_guard lock(self->sink_->mutex);
    self->sink_->view = nullptr;
  }
  self->sink_ = std::make_shared<Sink>();
  {
    std::lock_guard lock(self->sink_->mutex);
    self->sink_->view = view;
  }
  webkit_web_view_load_uri(view, self->start_uri_.c_str());
}

void MainWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kAutomationName);
  unsigned major = 0, minor = 0, micro = 0;
  // Parts missing from the version text stay 0: 2.1 gives 2, 1, 0, and 1.4.2-beta gives 1, 4, 2.
  std::sscanf(VELK_VERSION, "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The driver's browsing context is the window's own view.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer window) -> GtkWidget* {
                     // Hands the driver the existing view, which the constructor marked as
                     // controlled by automation.
                     return GTK_WIDGET(static_cast<MainWindow*>(window)->view_);
                   }),
                   self);
}

void MainWindow::on_view_close(WebKitWebView*, gpointer self_ptr) {
  auto* self = static_cast<MainWindow*>(self_ptr);
  // gtk_window_close goes through delete-event, so on_delete cancels the running offload just as
  // when the user closes the window.
  if (self->window_) gtk_window_close(self->window_);
}

}  // namespace velk::shell
