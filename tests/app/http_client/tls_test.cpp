// Certificate checks stay on: a server with a certificate nobody trusts is
// refused, and the same server is reached once its certificate is trusted.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/http_client/http_client.h"
#include "support/local_http_server.h"
#include "support/scratch.h"

namespace offload_app::http_client {
namespace {

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool accepts_connections(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// "openssl s_server -HTTP" answering every GET with the file of that path,
// which holds a whole HTTP reply; stopped when the test ends.
class TlsFileServer {
 public:
  TlsFileServer(const std::filesystem::path& root, const std::filesystem::path& cert,
                const std::filesystem::path& key)
      : port_(free_port()) {
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(root.c_str()) != 0) ::_exit(127);
      const std::string accept = "127.0.0.1:" + std::to_string(port_);
      ::execlp("openssl", "openssl", "s_server", "-quiet", "-HTTP", "-accept", accept.c_str(),
               "-cert", cert.c_str(), "-key", key.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 100 && !accepts_connections(port_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  }
  ~TlsFileServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  bool running() const { return pid_ > 0 && accepts_connections(port_); }

 private:
  int port_;
  pid_t pid_ = -1;
};

class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (velk::test::run_shell("command -v openssl >/dev/null") != 0) {
      GTEST_SKIP() << "openssl is not installed, so no test certificate can be made";
    }
    const std::string make_cert =
        "cd '" + dir_.path().string() +
        "' && openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1 -keyout key.pem -out cert.pem >/dev/null 2>&1";
    ASSERT_EQ(velk::test::run_shell(make_cert), 0);
    velk::test::write_file(dir_ / "www/ok", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    server_ = std::make_unique<TlsFileServer>(dir_ / "www", dir_ / "cert.pem", dir_ / "key.pem");
    if (!server_->running()) GTEST_SKIP() << "openssl s_server could not be started";
  }

  velk::test::ScratchDir dir_;
  std::unique_ptr<TlsFileServer> server_;
};

TEST_F(TlsTest, UntrustedCertificateFailsTrustedOneSucceeds) {
  config::Endpoints e = config::built_in_endpoints();
  auto untrusted = http_client(3, e)->get(server_->base_url() + "/ok");
  ASSERT_FALSE(untrusted.ok());
  EXPECT_FALSE(untrusted.error().text().empty());

  e.trust_file = (dir_ / "cert.pem").string();
  auto trusted = http_client(3, e)->get(server_->base_url() + "/ok");
  ASSERT_TRUE(trusted.ok()) << trusted.error().text();
  EXPECT_EQ(trusted->status, 200);
  EXPECT_EQ(trusted->body, "ok");
}

TEST_F(TlsTest, RedirectFromHttpsToHttpIsNotFollowed) {
  velk::test::LocalHttpServer plain([](const velk::test::HttpRequest&) { return velk::test::HttpResponse{}; });
  velk::test::write_file(dir_ / "www/moved",
                         "HTTP/1.0 302 Found\r\nLocation: " + plain.base_url() +
                             "/x\r\nContent-Length: 0\r\n\r\n");
  config::Endpoints e = config::built_in_endpoints();
  e.trust_file = (dir_ / "cert.pem").string();
  auto reply = http_client(3, e)->get(server_->base_url() + "/moved");
  ASSERT_FALSE(reply.ok());
  EXPECT_NE(reply.error().text().find("not https"), std::string::npos) << reply.error().text();
  EXPECT_EQ(plain.request_count(), 0u);
}

}  // namespace
}  // namespace offload_app::http_client
