// Certificate checks stay on: a server with a certificate nobody trusts is
// refused, and the same server is reached once its certificate is trusted.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/http_client/http_client.h"
#include "support/local_http_server.h"
#include "support/scratch.h"
#include "support/tls_file_server.h"

namespace offload_app::http_client {
namespace {

// The scratch folder is declared before the server that works in it, so the server is destroyed
// first, while the folder still exists.
class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<velk::test::TlsFileServer>(dir_.path());
    // Skipping also returns from here, and the test body is then not run, so tests may assume a
    // running server.
    if (!server_->running()) GTEST_SKIP() << "openssl could not make a test certificate or start its server";
    server_->put("/ok", "ok");
  }

  velk::test::ScratchDir dir_;
  std::unique_ptr<velk::test::TlsFileServer> server_;
};

TEST_F(TlsTest, UntrustedCertificateFailsTrustedOneSucceeds) {
  config::Endpoints e = config::built_in_endpoints();
  auto untrusted = http_client(3, e)->get(server_->base_url() + "/ok");
  ASSERT_FALSE(untrusted.ok());
  EXPECT_FALSE(untrusted.error().text().empty());

  // Apart from this setting the two requests are alike, so the different outcome comes from trust
  // in the certificate alone. A new client is made for the second request.
  e.trust_file = server_->trust_file().string();
  auto trusted = http_client(3, e)->get(server_->base_url() + "/ok");
  ASSERT_TRUE(trusted.ok()) << trusted.error().text();
  EXPECT_EQ(trusted->status, 200);
  EXPECT_EQ(trusted->body, "ok");
}

TEST_F(TlsTest, RedirectFromHttpsToHttpIsNotFollowed) {
  // This server would answer with success, so a followed redirect would show both as a good reply
  // and in its request count.
  velk::test::LocalHttpServer plain([](const velk::test::HttpRequest&) { return velk::test::HttpResponse{}; });
  server_->put_reply("/moved", "HTTP/1.0 302 Found\r\nLocation: " + plain.base_url() +
                                   "/x\r\nContent-Length: 0\r\n\r\n");
  config::Endpoints e = config::built_in_endpoints();
  // Trusting the certificate first makes sure the failure comes from the redirect and not from the
  // handshake.
  e.trust_file = server_->trust_file().string();
  auto reply = http_client(3, e)->get(server_->base_url() + "/moved");
  ASSERT_FALSE(reply.ok());
  EXPECT_NE(reply.error().text().find("not https"), std::string::npos) << reply.error().text();
  EXPECT_EQ(plain.request_count(), 0u);
}

}  // namespace
}  // namespace offload_app::http_client
