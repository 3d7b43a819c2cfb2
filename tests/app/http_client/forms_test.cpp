/*
 * Checks the three web forms from their JSON text to the result the caller sees. The body builders
 * are compared as exact strings, then the send functions post to a server on this machine that
 * stands in for the web service and keeps what it received. Further tests vary the reply: plain
 * statuses, a redirect, an oversized body, a refused connection and silence. Endpoints are passed
 * into each send, so no test alters global settings.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/http_client/forms.h"
#include "app/http_client/http_client.h"
#include "support/local_http_server.h"

namespace offload_app::http_client {
namespace {

using velk::test::HttpRequest;
using velk::test::HttpResponse;
using velk::test::LocalHttpServer;

// The short forms time-out is what lets the silent-server test finish inside its three-second
// bound.
config::Endpoints endpoints_at(const LocalHttpServer& server) {
  config::Endpoints e = config::built_in_endpoints();
  e.web_service = server.base_url();
  e.timeouts.forms = 1;
  return e;
}

// Fields are assigned out of alphabetical order on purpose, so a body that followed assignment
// order would fail. Empty fields are still sent, and each body carries an empty website member
// that the test never sets.
TEST(FormBodies, AreCompactSortedAndExactWhateverTheOrderGiven) {
  ContactForm contact;
  contact.message = "";
  contact.kind = "Bug report";
  contact.email = "a@b.example";
  contact.name = " Ana \"Q\" ";
  EXPECT_EQ(contact_body(contact),
            R"({"email":"a@b.example","kind":"Bug report","message":"","name":" Ana \"Q\" ","website":""})");

  SubscribeForm subscribe;
  subscribe.email = "a@b.example";
  subscribe.source = "settings";
  EXPECT_EQ(subscribe_body(subscribe),
            R"({"email":"a@b.example","source":"settings","website":""})");

  FeedbackForm feedback;
  feedback.source = "card";
  feedback.rating = 5;
  feedback.publish = false;
  feedback.email = "e";
  feedback.company = "DIT, Ltd";
  feedback.name = "Nø";
  feedback.message = "line1\nline2";
  EXPECT_EQ(feedback_body(feedback),
            R"({"company":"DIT, Ltd","email":"e","message":"line1\nline2","name":"Nø",)"
            R"("previous":"","publish":false,"rating":5,"source":"card","website":""})");
  feedback.previous = "Another free app";
  feedback.publish = true;
  // The top of an 8-bit range must come out as the number 255, neither clamped to a rating scale
  // nor written as a character.
  feedback.rating = 255;
  EXPECT_NE(feedback_body(feedback).find(R"("previous":"Another free app","publish":true,"rating":255,)"),
            std::string::npos);
}

TEST(FormSending, ServerReceivesBodyContentTypeAndUserAgent) {
  LocalHttpServer server([](const HttpRequest&) { return HttpResponse{}; });
  FeedbackForm feedback;
  feedback.rating = 4;
  feedback.message = "m";
  feedback.email = "e@x";
  SubscribeForm subscribe;
  subscribe.email = "e@x";
  subscribe.source = "invite";
  ContactForm contact;
  contact.email = "e@x";
  // The sends run one after another, and each returns only when its reply is in, so the server's
  // list has the same order: feedback, subscribe, contact.
  ASSERT_TRUE(send_feedback(feedback, endpoints_at(server)).ok());
  ASSERT_TRUE(subscribe_updates(subscribe, endpoints_at(server)).ok());
  ASSERT_TRUE(send_contact(contact, endpoints_at(server)).ok());

  auto got = server.requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].target, "/wp-json/velk/v1/feedback");
  EXPECT_EQ(got[1].target, "/wp-json/velk/v1/subscribe");
  EXPECT_EQ(got[2].target, "/wp-json/velk/v1/contact");
  EXPECT_EQ(got[0].body, feedback_body(feedback));
  for (const HttpRequest& r : got) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.header("user-agent"), "Velk/" VELK_VERSION " (+https://www." VELK_SITE_DOMAIN "/velk/)");
  }
}

struct OutcomeCase {
  const char* name;
  HttpResponse response;
  const char* expected_error;  // nullptr: success; "": any non-empty text
};

TEST(FormSending, OutcomeTable) {
  // Five times the 1 MiB reply limit. It is served once with a length and once ended by closing
  // the connection, so the limit has to hold for announced sizes and for bytes counted on arrival.
  const std::string big(5 * 1024 * 1024, 'x');
  const OutcomeCase cases[] = {
      {"200", HttpResponse{}, nullptr},
      {"201", HttpResponse::status_only(201, "Created"), nullptr},
      {"302 then 200", HttpResponse::redirect("/done"), nullptr},
      // The reason phrase is the standard one, whatever the server wrote.
      {"404", HttpResponse::status_only(404, "Nope"), "the server answered 404 Not Found"},
      {"503", HttpResponse::status_only(503, "x"), "the server answered 503 Service Unavailable"},
      {"5 MiB with length", HttpResponse::ok_body(big), ""},
      {"5 MiB until close", HttpResponse::ok_body(big, true), ""},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the redirect case ever asks for /done, which gets a plain success; every other target
    // gets the reply of the current case. The server lives for one round of the loop, so capturing
    // the case by reference is enough.
    LocalHttpServer server([&](const HttpRequest& r) {
      return r.target == "/done" ? HttpResponse{} : c.response;
    });
    velk::Status status = send_contact(ContactForm(), endpoints_at(server));
    if (!c.expected_error) {
      EXPECT_TRUE(status.ok()) << status.error().text();
    } else {
      ASSERT_FALSE(status.ok());
      // A status error is compared whole, so extra wording would fail. The oversized replies only
      // need to mention the limit, since the rest of that text is not fixed here.
      if (*c.expected_error) {
        EXPECT_EQ(status.error().text(), c.expected_error);
      } else {
        EXPECT_NE(status.error().text().find("larger than 1 MiB"), std::string::npos)
            << status.error().text();
      }
    }
  }
}

TEST(FormSending, RefusedConnectionGivesTheClientText) {
  config::Endpoints e = config::built_in_endpoints();
  {
    // The address is taken from a server that really listened and is then destroyed at the end of
    // the block, which gives a port that refuses connections without guessing a number.
    LocalHttpServer gone([](const HttpRequest&) { return HttpResponse{}; });
    e.web_service = gone.base_url();
  }  // nobody listens on that port any more
  velk::Status status = send_contact(ContactForm(), e);
  ASSERT_FALSE(status.ok());
  EXPECT_FALSE(status.error().text().empty());
}

TEST(FormSending, SilentServerEndsAtTheTimeOut) {
  LocalHttpServer server([](const HttpRequest&) { return HttpResponse::silent(); });
  // The steady clock does not jump when the system time is set, so the measured span is reliable.
  // With a time-out value of 1, the three-second bound leaves slack for a slow machine while still
  // catching a request that hangs.
  auto start = std::chrono::steady_clock::now();
  velk::Status status = send_contact(ContactForm(), endpoints_at(server));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(status.ok());
  EXPECT_FALSE(status.error().text().empty());
  EXPECT_LT(took, std::chrono::seconds(3));
}

TEST(StatusText, CodeAndStandardReason) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  // 599 has no standard reason phrase, so the text is the bare number with no trailing space.
  EXPECT_EQ(status_text(599), "599");
}

}  // namespace
}  // namespace offload_app::http_client
