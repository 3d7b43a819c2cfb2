/*
 * Drives the web form commands from argument text to HTTP request and back, with a local server in
 * place of the real services. The helper `call` parses the text, dispatches it to a table built
 * for that server and waits for the reply, while the server records what reached it. The tests
 * therefore look at both ends: the reply the page would get, and the request or its absence. The
 * last test leaves this helper aside and goes through the program's own table, with the web
 * service address set from outside.
 */
#include "app/commands/web_form_commands.h"

#include <gtest/gtest.h>

#include <future>

#include "app/commands/command_call.h"
#include "app/config/program_endpoints.h"
#include "support/local_http_server.h"

namespace torvel_offload {
namespace {

using velk::test::HttpRequest;
using velk::test::HttpResponse;
using velk::test::LocalHttpServer;

// Sends one call, its arguments as the page's JSON text, through the
// dispatcher to the four commands built against `server`; answers the reply
// as text ("null", or "error: " and the sentence).
std::string call(const LocalHttpServer& server, const std::string& command, const std::string& args_text) {
  // Both addresses are replaced because the forms go to `web_service` and `send_push` to
  // `ntfy_server`; one left as built in would send test requests to the real service.
  offload_app::config::Endpoints endpoints = offload_app::config::built_in_endpoints();
  endpoints.web_service = server.base_url();
  endpoints.ntfy_server = server.base_url();
  endpoints.timeouts.forms = 5;
  endpoints.timeouts.push = 5;
  CommandTable table;
  add_web_form_commands(table, endpoints);

  auto args = parse_args_text(args_text);
  // ASSERT_TRUE works only in functions that return void, hence the EXPECT followed by an early
  // return.
  EXPECT_TRUE(args.has_value()) << args_text;
  if (!args) return "";
  std::promise<velk::Result<Json>> reply;
  Invocation inv;
  inv.command = command;
  inv.args = std::move(args->values);
  // A parsed object holds one value per key, so repeated names travel beside it; the case that
  // gives `name` twice needs them.
  inv.duplicates = std::move(args->duplicates);
  // `reply` is captured by reference, and `get()` below blocks until the command has answered, so
  // it is still alive then. A second answer would make `set_value` throw.
  inv.resolve = [&](velk::Result<Json> r) { reply.set_value(std::move(r)); };
  EXPECT_TRUE(dispatch_command(std::move(inv), table));
  velk::Result<Json> r = reply.get_future().get();
  return r.ok() ? r->dump() : "error: " + r.error().message;
}

// The cases below edit this text by position: offset 1 is just after the brace, and the first "5"
// and the first "true" are the values of `rating` and `publish`.
constexpr const char* kFeedback =
    R"({"rating": 5, "message": "Fast", "name": "Ana", "company": "DIT", "email": "a@b.example",
        "publish": true, "source": "card"})";

TEST(WebFormCommands, DecodeTheArgumentsAndSendTheForms) {
  struct Case {
    const char* command;
    std::string args;
    const char* target;  // where the request went
    // Compared as exact text, with the keys in alphabetical order. `website` is sent empty though
    // no case gives it, `previous` becomes "" when left out, and the `unused` argument is dropped.
    // For a push the topic becomes the path and the body is the bare message.
    std::string body;    // what it carried
  } cases[] = {
      {"send_feedback", kFeedback, "/wp-json/velk/v1/feedback",
       R"({"company":"DIT","email":"a@b.example","message":"Fast","name":"Ana","previous":"","publish":true,)"
       R"("rating":5,"source":"card","website":""})"},
      {"send_feedback", std::string(kFeedback).replace(1, 0, R"("previous": "Other app", )"),
       "/wp-json/velk/v1/feedback",
       R"({"company":"DIT","email":"a@b.example","message":"Fast","name":"Ana","previous":"Other app",)"
       R"("publish":true,"rating":5,"source":"card","website":""})"},
      {"subscribe_updates", R"({"email": "a@b.example", "source": "settings", "unused": 1})",
       "/wp-json/velk/v1/subscribe", R"({"email":"a@b.example","source":"settings","website":""})"},
      {"send_contact", R"({"name": "Ana", "email": "a@b.example", "kind": "Bug report", "message": "Hi"})",
       "/wp-json/velk/v1/contact", R"({"email":"a@b.example","kind":"Bug report","message":"Hi","name":"Ana","website":""})"},
      {"send_push", R"({"topic": "crew-alerts", "title": "Card A001", "body": "verified"})", "/crew-alerts",
       "verified"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // A new server for each case, so that exactly one request can be expected. The default
    // response counts as success, which the page sees as null.
    LocalHttpServer server([](const HttpRequest&) { return HttpResponse{}; });
    EXPECT_EQ(call(server, c.command, c.args), "null");
    auto got = server.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].target, c.target);
    EXPECT_EQ(got[0].body, c.body);
  }
}

TEST(WebFormCommands, RefusedArgumentsSendNothing) {
  // 256 is one above the largest u8, 255. `previous` may be left out but not have another type,
  // and a null `title` is refused as a wrong type, not as a missing key.
  struct Case {
    const char* command;
    std::string args;
    std::string reply;
  } cases[] = {
      {"send_feedback", std::string(kFeedback).replace(std::string(kFeedback).find("5"), 1, "256"),
       "error: invalid args `rating` for command `send_feedback`: invalid value: integer `256`, expected u8"},
      {"send_feedback", std::string(kFeedback).replace(std::string(kFeedback).find("true"), 4, "\"yes\""),
       "error: invalid args `publish` for command `send_feedback`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"send_feedback", std::string(kFeedback).replace(1, 0, R"("previous": 7, )"),
       "error: invalid args `previous` for command `send_feedback`: invalid type: integer `7`, expected a string"},
      {"subscribe_updates", R"({"email": "a@b.example"})",
       "error: invalid args `source` for command `subscribe_updates`: command subscribe_updates missing required "
       "key source"},
      {"send_contact", R"({"name": "Ana", "name": "Bo", "email": "e", "kind": "k", "message": "m"})",
       "error: invalid args `name` for command `send_contact`: duplicate field `name`"},
      {"send_push", R"({"topic": "t", "title": null, "body": "b"})",
       "error: invalid args `title` for command `send_push`: invalid type: null, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    LocalHttpServer server([](const HttpRequest&) { return HttpResponse{}; });
    EXPECT_EQ(call(server, c.command, c.args), c.reply);
    EXPECT_EQ(server.request_count(), 0u);
  }
}

TEST(WebFormCommands, ServerRefusalReachesThePage) {
  // The page gets the standard phrase for 503; the "Busy" given here does not appear in the reply.
  LocalHttpServer server([](const HttpRequest&) { return HttpResponse::status_only(503, "Busy"); });
  EXPECT_EQ(call(server, "send_contact", R"({"name": "", "email": "e", "kind": "k", "message": "m"})"),
            "error: the server answered 503 Service Unavailable");
  EXPECT_EQ(call(server, "subscribe_updates", R"({"email": "e", "source": "s"})"),
            "error: the server answered 503 Service Unavailable");
  // The test alert says whether the phone alert went; the end-of-queue
  // alert asks quietly and shows nothing of it.
  EXPECT_EQ(call(server, "send_push", R"({"topic": "t", "title": "x", "body": "y"})"),
            "error: the server answered 503 Service Unavailable");
  // One request for each of the three calls: a 503 is not tried again.
  EXPECT_EQ(server.request_count(), 3u);
  // A blank topic sends nothing and is no failure.
  EXPECT_EQ(call(server, "send_push", R"({"topic": "  ", "title": "x", "body": "y"})"), "null");
  EXPECT_EQ(server.request_count(), 3u);
}

// The program's own table sends the forms wherever a test run pointed its
// web service, even though the table was built before.
TEST(WebFormCommands, TheProgramsTableSendsToTheWebServiceATestRunSet) {
  LocalHttpServer server([](const HttpRequest&) { return HttpResponse{}; });
  EXPECT_FALSE(test::call("send_contact", Json::object()).ok());  // refused, but the table is built
  // Has to succeed before the next call, which would otherwise go out to whatever service the
  // program is set to. The call above lacked its arguments and was refused, so it sent nothing.
  ASSERT_TRUE(offload_app::config::use_local_web_service(server.base_url()));
  Json args = {{"name", "Ana"}, {"email", "a@b.example"}, {"kind", ""}, {"message", "<b>hi</b>"}};
  auto sent = test::call("send_contact", args);
  ASSERT_TRUE(sent.ok()) << test::error_of(sent);
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/wp-json/velk/v1/contact");
  EXPECT_EQ(server.requests()[0].body,
            R"({"email":"a@b.example","kind":"","message":"<b>hi</b>","name":"Ana","website":""})");
}

}  // namespace
}  // namespace torvel_offload
