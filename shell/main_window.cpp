#include "shell/main_window.h"

#include <libsoup/soup.h>

#include <mutex>

#include "app/commands/run_registries.h"
#include "shell/bridge_script.h"
#include "shell/page_assets.h"

namespace velk::shell {

using torvel_offload::Json;

// Event delivery from any thread: the payload is posted to the main loop and
// handed to the view there, if the window still exists.
struct MainWindow::Sink final : torvel_offload::EventSink, std::enable_shared_from_this<MainWindow::Sink> {
  std::mutex mutex;
  WebKitWebView* view = nullptr;  // null once the window is gone; main thread reads/writes under mutex

  void emit(const std::string& event, const Json& payload) override {
    auto* script = new std::string(
        event_delivery_script(event, payload.dump(-1, ' ', false, Json::error_handler_t::replace)));
    auto* self = new std::shared_ptr<Sink>(shared_from_this());
    struct Job {
      std::string* script;
      std::shared_ptr<Sink>* sink;
    };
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

bool is_own_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && g_str_has_prefix(uri, (std::string(kOrigin) + "/").c_str());
}

}  // namespace

void on_main_window_event(const std::string& window_label, bool close_requested) {
  if (window_label.rfind("report-pdf-", 0) == 0) return;
  if (!close_requested) return;
  torvel_offload::cancel_offload();
}

MainWindow::MainWindow(const WindowConfig& config) : sink_(std::make_shared<Sink>()) {

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", config.web_data_dir.c_str(), "base-cache-directory", config.web_cache_dir.c_str(),
      nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(context_, kScheme, &MainWindow::serve_scheme, this, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context_), kScheme);

  content_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kBridgeHandler, nullptr);
  g_signal_connect(content_, (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                   G_CALLBACK(&MainWindow::on_bridge_message), this);
  WebKitUserScript* bridge = webkit_user_script_new(bridge_script(VELK_VERSION).c_str(),
                                                    WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, bridge);
  webkit_user_script_unref(bridge);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                       content_, nullptr));
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&MainWindow::on_decide_policy), this);
  // No new windows: "create" left unhandled opens nothing, and new-window
  // navigations are refused in decide-policy.

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  GdkGeometry geometry{};
  geometry.min_width = config.min_width;
  geometry.min_height = config.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(&MainWindow::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&MainWindow::on_destroy), this);

  {
    std::lock_guard lock(sink_->mutex);
    sink_->view = view_;
  }
  webkit_web_view_load_uri(view_, (std::string(kOrigin) + config.start_page).c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
}

std::shared_ptr<torvel_offload::EventSink> MainWindow::event_sink() const { return sink_; }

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

  GBytes* body = g_bytes_new(bytes->data(), bytes->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
  std::string type = content_type_for(asset->key);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_set_content_type(headers, type.c_str(), nullptr);
  if (type.rfind("text/html", 0) == 0)
    soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy(*asset).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

gboolean MainWindow::on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                       gpointer self_ptr) {
  auto* self = static_cast<MainWindow*>(self_ptr);
  // Only the app's own page in the main view may call commands.
  if (!is_own_page(self->view_)) {
    webkit_script_message_reply_return_error_message(reply, "commands are not available to this page");
    return TRUE;
  }
  JSCValue* command_value = jsc_value_object_get_property(message, "command");
  JSCValue* args_value = jsc_value_object_get_property(message, "args");
  char* command = jsc_value_is_string(command_value) ? jsc_value_to_string(command_value) : nullptr;
  char* args_json = jsc_value_to_json(args_value, 0);
  std::string command_text = command ? command : "";
  auto args = args_json ? torvel_offload::parse_args_text(args_json) : std::nullopt;
  g_free(command);
  g_free(args_json);
  g_object_unref(command_value);
  g_object_unref(args_value);
  if (!args || args->values.is_null()) args = torvel_offload::ParsedArgs{};

  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
  torvel_offload::Invocation inv;
  inv.command = std::move(command_text);
  inv.args = std::move(args->values);
  inv.duplicates = std::move(args->duplicates);
  inv.window = self->sink_;
  inv.resolve = [pending](velk::Result<Json> r) { deliver_reply(pending, std::move(r)); };
  torvel_offload::dispatch_command(std::move(inv));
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

void MainWindow::on_destroy(GtkWidget*, gpointer self_ptr) {
  auto* self = static_cast<MainWindow*>(self_ptr);
  {
    std::lock_guard lock(self->sink_->mutex);
    self->sink_->view = nullptr;
  }
  self->window_ = nullptr;
  if (self->on_closed_) self->on_closed_();
}

}  // namespace velk::shell
