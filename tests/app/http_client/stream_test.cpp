// Streamed replies: the body arrives in pieces after one begin, a cap ends
// the transfer, and the stream's own error becomes the request's error.
#include <gtest/gtest.h>

#include <string>

#include "app/http_client/http_client.h"
#include "support/local_http_server.h"

namespace offload_app::http_client {
namespace {

using velk::test::HttpRequest;
using velk::test::HttpResponse;
using velk::test::LocalHttpServer;

// Keeps what the client hands over so a test can inspect it afterwards. Counting the begin calls,
// instead of noting that one happened, lets a repeated begin show up.
struct Collector final : BodyStream {
  int begins = 0;
  long status = 0;
  std::uint64_t length = 0;
  std::string body;
  std::optional<std::size_t> fail_after;  // refuse once this many bytes arrived

  velk::Status begin(long s, std::uint64_t l) override {
    ++begins;
    status = s;
    length = l;
    return {};
  }
  velk::Status piece(std::string_view bytes) override {
    // The check comes before the append, so with a limit of 1 the first piece is still taken and
    // the next one is refused. That relies on the body arriving in more than one piece.
    if (fail_after && body.size() >= *fail_after) return velk::Error::other("the disk is full");
    body.append(bytes);
    return {};
  }
};

TEST(StreamedGet, PiecesCapAndStreamErrors) {
  // 3 MiB lies between the two caps used below: it fits under 4 MiB and exceeds 2 MiB.
  const std::string big(3 << 20, 'x');
  LocalHttpServer server([&](const HttpRequest& r) {
    if (r.target == "/big") return HttpResponse::ok_body(big);
    if (r.target == "/big-unannounced") return HttpResponse::ok_body(big, true);
    return HttpResponse::status_only(404, "Not Found");
  });
  const config::Endpoints e = config::built_in_endpoints();

  Collector whole;
  ASSERT_TRUE(http_client(10, e)->get_streamed(server.base_url() + "/big", whole, 4 << 20).ok());
  EXPECT_EQ(whole.begins, 1);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.length, big.size());
  EXPECT_EQ(whole.body, big);

  for (const char* path : {"/big", "/big-unannounced"}) {
    Collector capped;
    auto st = http_client(10, e)->get_streamed(server.base_url() + path, capped, 2 << 20);
    ASSERT_FALSE(st.ok()) << path;
    EXPECT_EQ(st.error().text(), "the server's answer was larger than 2 MiB, so it was not read");
    // Whether or not the length was announced, the stream may never be handed more than the cap,
    // 2097152 bytes.
    EXPECT_LE(capped.body.size(), std::size_t{2} << 20);
  }

  Collector failing;
  failing.fail_after = 1;
  auto st = http_client(10, e)->get_streamed(server.base_url() + "/big", failing, 4 << 20);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "the disk is full");

  Collector missing;
  // An HTTP error status is not a failed transfer here: the call succeeds and the caller has to
  // look at the status given to begin.
  ASSERT_TRUE(http_client(10, e)->get_streamed(server.base_url() + "/none", missing, 4 << 20).ok());
  EXPECT_EQ(missing.begins, 1);  // an empty body still begins, with its status
  EXPECT_EQ(missing.status, 404);
}

}  // namespace
}  // namespace offload_app::http_client
