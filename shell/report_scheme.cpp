/*
 * Answers report page requests from a web context shared by the report views. Each view carries a
 * label, and the request handler reads it back from the requesting view to pick the reply, so the
 * same path can give different content in different views. The label therefore has to be set
 * before the view starts loading.
 */
#include "shell/report_scheme.h"

#include <libsoup/soup.h>

#include <memory>
#include <string>

#include "app/report/report_pages.h"

namespace velk::shell {
namespace {

constexpr const char* kLabelKey = "velk-view-label";

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const auto reply =
      offload_app::report_pdf::serve(view_label(webkit_uri_scheme_request_get_web_view(request)), path ? path : "/");
  // The page text is shared with the table; the stream keeps its own reference until WebKit is done.
  auto* held = reply.body ? new std::shared_ptr<const std::string>(reply.body) : nullptr;
  // The text is not copied: the bytes point into the shared string, and the free function deletes
  // the holder once the last reference to them goes. A reply without a body still gets a stream,
  // of length 0.
  GBytes* body = held ? g_bytes_new_with_free_func((*held)->data(), (*held)->size(),
                                                   [](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); },
                                                   held)
                      : g_bytes_new(nullptr, 0);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  if (reply.status == 200) {
    webkit_uri_scheme_response_set_content_type(response, reply.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", reply.content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  } else {
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The response holds the stream and the stream holds the bytes, so giving up the local
  // references here does not cut off a body still being read.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

}  // namespace

WebKitWebContext* report_web_context() {
  // Built on the first call and kept for the life of the process, so the scheme is registered
  // once, before any view can use the context.
  static WebKitWebContext* context = [] {
    WebKitWebContext* c = webkit_web_context_new_ephemeral();
    const std::string scheme(offload_app::report_pdf::kScheme);
    webkit_web_context_register_uri_scheme(c, scheme.c_str(), &serve, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(c), scheme.c_str());
    return c;
  }();
  return context;
}

void set_view_label(WebKitWebView* view, const std::string& label) {
  // The view owns this copy; g_free releases it when the label is replaced or the view is
  // finalized.
  g_object_set_data_full(G_OBJECT(view), kLabelKey, g_strdup(label.c_str()), g_free);
}

std::string view_label(WebKitWebView* view) {
  const char* label = view ? static_cast<const char*>(g_object_get_data(G_OBJECT(view), kLabelKey)) : nullptr;
  return label ? label : "";
}

}  // namespace velk::shell
