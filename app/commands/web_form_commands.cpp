#include "app/commands/web_form_commands.h"

#include "app/commands/command_reply.h"
#include "app/config/program_endpoints.h"
#include "app/http_client/forms.h"
#include "app/http_client/push.h"

namespace torvel_offload {
namespace {

namespace http = offload_app::http_client;
using offload_app::config::Endpoints;

// Reads each listed text argument into its target, stopping at the first failure.
velk::Status read_texts(const ArgReader& a, std::initializer_list<std::pair<const char*, std::string*>> fields) {
  for (auto [key, target] : fields) {
    auto v = a.required<std::string>(key, decode_text);
    if (!v.ok()) return v.error();
    *target = std::move(*v);
  }
  return {};
}

velk::Result<Json> feedback(const ArgReader& a, const Endpoints& endpoints) {
  http::FeedbackForm form;
  auto rating = a.required<std::uint8_t>("rating", decode_u8);
  if (!rating.ok()) return rating.error();
  form.rating = *rating;
  if (auto st = read_texts(a, {{"message", &form.message}, {"name", &form.name}, {"company", &form.company},
                               {"email", &form.email}});
      !st.ok())
    return st.error();
  auto publish = a.required<bool>("publish", decode_bool);
  if (!publish.ok()) return publish.error();
  form.publish = *publish;
  if (auto st = read_texts(a, {{"source", &form.source}}); !st.ok()) return st.error();
  auto previous = a.optional<std::string>("previous", decode_text);
  if (!previous.ok()) return previous.error();
  form.previous = *previous;
  return null_reply(http::send_feedback(form, endpoints));
}

velk::Result<Json> subscribe(const ArgReader& a, const Endpoints& endpoints) {
  http::SubscribeForm form;
  if (auto st = read_texts(a, {{"email", &form.email}, {"source", &form.source}}); !st.ok()) return st.error();
  return null_reply(http::subscribe_updates(form, endpoints));
}

velk::Result<Json> contact(const ArgReader& a, const Endpoints& endpoints) {
  http::ContactForm form;
  if (auto st = read_texts(a, {{"name", &form.name}, {"email", &form.email}, {"kind", &form.kind},
                               {"message", &form.message}});
      !st.ok())
    return st.error();
  return null_reply(http::send_contact(form, endpoints));
}

velk::Result<Json> push(const ArgReader& a, const Endpoints& endpoints) {
  std::string topic, title, body;
  if (auto st = read_texts(a, {{"topic", &topic}, {"title", &title}, {"body", &body}}); !st.ok()) return st.error();
  // The outcome goes back to the page: the test alert says whether it was
  // sent; the end-of-queue alert asks quietly and shows nothing of it.
  return null_reply(http::send_push(topic, title, body, endpoints));
}

}  // namespace

void add_web_form_commands(CommandTable& table, const std::optional<Endpoints>& endpoints) {
  auto sending_to = [endpoints](velk::Result<Json> (*body)(const ArgReader&, const Endpoints&)) -> CommandBody {
    return [endpoints, body](const ArgReader& a, const std::shared_ptr<EventSink>&) {
      // The program's addresses are read at each call: a test run may point
      // the web service elsewhere after the table was built.
      return body(a, endpoints ? *endpoints : offload_app::config::program_endpoints());
    };
  };
  table["send_feedback"] = {CommandKind::Async, sending_to(feedback)};
  table["subscribe_updates"] = {CommandKind::Async, sending_to(subscribe)};
  table["send_contact"] = {CommandKind::Async, sending_to(contact)};
  table["send_push"] = {CommandKind::Async, sending_to(push)};
}

}  // namespace torvel_offload
