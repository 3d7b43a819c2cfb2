// The form and phone-alert commands as the page calls them: what reaches
// the server, and what the page hears back.
#include <gtest/gtest.h>

#include <string>

#include "app/commands/command_call.h"
#include "app/config/program_endpoints.h"
#include "support/local_http_server.h"

namespace torvel_offload {
namespace {

using test::call;
using test::error_of;
using velk::test::HttpRequest;
using velk::test::HttpResponse;
using velk::test::LocalHttpServer;

TEST(WebFormCommands, ContactGoesToTheProgramsWebServiceAndARefusalComesBackAsText) {
  LocalHttpServer server([](const HttpRequest& r) {
    return r.body.find("refuse me") != std::string::npos ? HttpResponse::status_only(503, "Service Unavailable")
                                                         : HttpResponse{};
  });
  ASSERT_TRUE(offload_app::config::use_local_web_service(server.base_url()));
  Json args = {{"name", "Ana"}, {"email", "a@b.example"}, {"kind", ""}, {"message", "<b>hi</b>"}};
  auto sent = call("send_contact", args);
  ASSERT_TRUE(sent.ok()) << error_of(sent);
  EXPECT_EQ(*sent, Json(nullptr));
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].body,
            R"({"email":"a@b.example","kind":"","message":"<b>hi</b>","name":"Ana","website":""})");

  args["message"] = "refuse me";
  EXPECT_EQ(error_of(call("send_contact", args)), "the server answered 503 Service Unavailable");
}

TEST(WebFormCommands, APhoneAlertReportsWhetherItWasSent) {
  LocalHttpServer server([](const HttpRequest& r) {
    return r.target == "/gone" ? HttpResponse::status_only(404, "Not Found") : HttpResponse{};
  });
  Json args = {{"topic", server.base_url() + "/velk-topic"}, {"title", "Velk: test alert"}, {"body", "b"}};
  auto sent = call("send_push", args);
  ASSERT_TRUE(sent.ok()) << error_of(sent);
  EXPECT_EQ(*sent, Json(nullptr));
  args["topic"] = server.base_url() + "/gone";
  EXPECT_EQ(error_of(call("send_push", args)), "the server answered 404 Not Found");
  ASSERT_EQ(server.request_count(), 2u);
  EXPECT_EQ(server.requests()[0].header("Title"), "Velk: test alert");
  // A blank topic sends nothing and is no failure.
  args["topic"] = "  ";
  EXPECT_TRUE(call("send_push", args).ok());
  EXPECT_EQ(server.request_count(), 2u);
}

}  // namespace
}  // namespace torvel_offload
