/*
 * Turns the page's three forms into JSON bodies and posts them to the web service. Each send
 * function pairs its body builder with a fixed path and passes both to one shared helper, which
 * makes a client with the forms time-out for that request. The body builders do no network work,
 * so their output can be checked alone.
 */
#include "app/http_client/forms.h"

#include <nlohmann/json.hpp>

#include "app/http_client/http_client.h"

namespace offload_app::http_client {
namespace {

// nlohmann::json keeps object members sorted by name, which is the order the
// web service expects on the wire.
std::string compact(const nlohmann::json& object) {
  // Operators may paste text that is not UTF-8; the bad bytes are replaced so that the form still
  // goes out instead of dump throwing.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The path must begin with "/", because it is joined directly to a base that ends without one.
// Errors from creating the client or from the request go back to the caller unchanged.
velk::Status post_form(const std::string& path, const std::string& body,
                       const config::Endpoints& endpoints) {
  auto client = http_client(endpoints.timeouts.forms, endpoints);
  if (!client) return client.error();
  auto reply = client->post(endpoints.web_service + path,
                            {{"content-type", "application/json"}}, body);
  if (!reply) return reply.error();
  // Only 200 to 299 counts as delivered. A reply of 404 becomes an error carrying its status text,
  // and the reply's body is not looked at.
  if (reply->status < 200 || reply->status > 299) {
    return velk::Error::other("the server answered " + status_text(reply->status));
  }
  return velk::ok_status();
}

}  // namespace

std::string contact_body(const ContactForm& form) {
  // Each inner pair starts with a text, which is what makes the library build an object; one
  // element of another shape would turn the whole value into an array.
  return compact({{"email", form.email},
                  {"kind", form.kind},
                  {"message", form.message},
                  {"name", form.name},
                  {"website", ""}});
}

std::string subscribe_body(const SubscribeForm& form) {
  return compact({{"email", form.email}, {"source", form.source}, {"website", ""}});
}

std::string feedback_body(const FeedbackForm& form) {
  return compact({{"company", form.company},
                  {"email", form.email},
                  {"message", form.message},
                  {"name", form.name},
                  {"previous", form.previous.value_or("")},
                  {"publish", form.publish},
                  {"rating", static_cast<unsigned>(form.rating)},
                  {"source", form.source},
                  {"website", ""}});
}

velk::Status send_contact(const ContactForm& form, const config::Endpoints& endpoints) {
  return post_form("/wp-json/velk/v1/contact", contact_body(form), endpoints);
}

velk::Status subscribe_updates(const SubscribeForm& form, const config::Endpoints& endpoints) {
  return post_form("/wp-json/velk/v1/subscribe", subscribe_body(form), endpoints);
}

velk::Status send_feedback(const FeedbackForm& form, const config::Endpoints& endpoints) {
  return post_form("/wp-json/velk/v1/feedback", feedback_body(form), endpoints);
}

}  // namespace offload_app::http_client
