/*
 * Follows a push alert from the topic a user typed to the request that leaves the machine. The
 * topic is first turned into an address, either taken whole or joined to the configured ntfy
 * server; the title is stripped of control characters and cut; then the message is posted. The
 * first tests call those steps directly, and the rest go through the send function against a
 * server on this machine, using its request count to tell a skipped send from a delivered one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/http_client/push.h"
#include "support/local_http_server.h"

namespace offload_app::http_client {
namespace {

using velk::test::HttpRequest;
using velk::test::HttpResponse;
using velk::test::LocalHttpServer;

config::Endpoints endpoints_at(const LocalHttpServer& server) {
  config::Endpoints e = config::built_in_endpoints();
  e.ntfy_server = server.base_url();
  e.timeouts.push = 2;
  return e;
}

// Whole pieces are appended, so a multi-byte character is never split.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(PushAddress, FullAddressesAreUsedWholeOtherTopicsGoToThePublicServer) {
  config::Endpoints e = config::built_in_endpoints();
  e.ntfy_server = "https://ntfy.example";
  EXPECT_EQ(push_address("  my-topic ", e).value(), "https://ntfy.example/my-topic");
  EXPECT_EQ(push_address("Set_42", e).value(), "https://ntfy.example/Set_42");
  // 64 characters is the longest topic accepted; the refusal test below tries 65.
  EXPECT_EQ(push_address(std::string(64, 't'), e).value(), "https://ntfy.example/" + std::string(64, 't'));
  EXPECT_EQ(push_address("https://push.example/t", e).value(), "https://push.example/t");
  EXPECT_EQ(push_address(" http://10.0.0.2:8080/t ", e).value(), "http://10.0.0.2:8080/t");
}

// A topic name becomes one path segment on the public server: anything that
// could make it another address there is refused before sending.
TEST(PushAddress, ATopicNameThatIsNotOneSafeSegmentIsRefused) {
  config::Endpoints e = config::built_in_endpoints();
  e.ntfy_server = "https://ntfy.example";
  const std::vector<std::string> topics = {"../admin?x=1", "a/b", "t?x=1", "t#frag", "..", "t.json", "t%2F..",
                                           "caf\xc3\xa9", "two words", std::string(65, 't'),
                                           "HTTPS://push.example/t"};
  for (const auto& topic : topics) {
    auto address = push_address(topic, e);
    ASSERT_FALSE(address.ok()) << topic;
    EXPECT_EQ(address.error().text(), kUnsafeTopic) << topic;
  }
}

TEST(PushTitle, ControlCharactersGoAndLengthIsCountedInCharacters) {
  // A line break left in the title would end the header and start a new one, so CR and LF are
  // dropped and the two parts join up.
  EXPECT_EQ(push_title("A001 done\r\nX-Evil: 1"), "A001 doneX-Evil: 1");
  // The tab is the control character that survives. The bytes C2 85 encode U+0085, a single
  // control character, so both must go together.
  EXPECT_EQ(push_title("tab\tkept\x7f\xc2\x85"), "tab\tkept");
  EXPECT_EQ(push_title(std::string(130, 'a')), std::string(120, 'a'));
  // A limit counted in bytes would stop after 40 of these characters; all 120 have to remain.
  const std::string wide = repeat("\xe2\x82\xac", 120);  // 120 euro signs, 360 bytes
  EXPECT_EQ(push_title(wide), wide);
  EXPECT_EQ(push_title(wide + "x"), wide);
}

TEST(SendPush, BlankTopicSendsNothing) {
  LocalHttpServer server([](const HttpRequest&) { return HttpResponse{}; });
  EXPECT_TRUE(send_push("   ", "t", "b", endpoints_at(server)).ok());
  // The server would have answered with success, so only the count shows that nothing was sent.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(SendPush, SendsTitleAndBodyAndTheInjectedLineStaysInsideTheTitle) {
  LocalHttpServer server([](const HttpRequest&) { return HttpResponse{}; });
  const std::string topic = server.base_url() + "/t";
  // Without the line break the title is 6 + 9 + 130 = 145 characters and is cut to 120, so its
  // first 16 are the two joined parts and one z. The blanks around the topic are trimmed, but
  // those in the message body must arrive unchanged.
  ASSERT_TRUE(send_push(" " + topic + " ", "Card A\r\nX-Evil: 1" + std::string(130, 'z'),
                        " 3 cards verified \n", endpoints_at(server))
                  .ok());
  auto got = server.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/t");
  EXPECT_FALSE(got[0].has_header("X-Evil"));
  const std::string title = got[0].header("Title");
  EXPECT_EQ(title.substr(0, 16), "Card AX-Evil: 1z");
  EXPECT_EQ(title.size(), 120u);
  EXPECT_EQ(got[0].body, " 3 cards verified \n");
  EXPECT_FALSE(got[0].has_header("Content-Type"));
}

TEST(SendPush, PlainTopicGoesToTheConfiguredServer) {
  LocalHttpServer server([](const HttpRequest&) { return HttpResponse{}; });
  ASSERT_TRUE(send_push("velk-ops", "t", "b", endpoints_at(server)).ok());
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/velk-ops");
}

TEST(SendPush, AnUnsafeTopicSendsNothing) {
  LocalHttpServer server([](const HttpRequest&) { return HttpResponse{}; });
  velk::Status status = send_push("../admin?x=1", "t", "b", endpoints_at(server));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text(), kUnsafeTopic);
  // The refusal has to come before any connection, not from the server's answer.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(SendPush, OutcomeIsReadable) {
  LocalHttpServer server([](const HttpRequest&) { return HttpResponse::status_only(403, "x"); });
  velk::Status status = send_push("t", "t", "b", endpoints_at(server));
  ASSERT_FALSE(status.ok());
  // The reason is the standard phrase for 403, not the x the server wrote.
  EXPECT_EQ(status.error().text(), "the server answered 403 Forbidden");
  // The topic is the alert's secret: no error text repeats it.
  EXPECT_EQ(status.error().text().find("/t"), std::string::npos);
}

}  // namespace
}  // namespace offload_app::http_client
