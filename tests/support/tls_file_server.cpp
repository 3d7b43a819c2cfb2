/*
 * Runs openssl as a child process that serves files from a www folder over TLS. The constructor
 * makes the certificate, picks a port, forks and waits for the first accepted connection. Replies
 * are plain files, so they can be added or replaced while the server runs.
 */
#include "support/tls_file_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/scratch.h"

namespace velk::test {
namespace {

// Binding to port 0 lets the kernel choose an unused port, which getsockname then reads back.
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

}  // namespace

TlsFileServer::TlsFileServer(const std::filesystem::path& dir) : dir_(dir) {
  std::filesystem::create_directories(dir_ / "www");
  // The key has no passphrase, so the server starts without a prompt; the address is also a
  // subjectAltName, where clients look for it.
  const std::string make_cert =
      "command -v openssl >/dev/null && cd '" + dir_.string() +
      "' && openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1 -keyout key.pem -out cert.pem >/dev/null 2>&1";
  // Leaves pid_ at -1, so running() is false and the destructor has nothing to stop.
  if (run_shell(make_cert) != 0) return;
  port_ = free_port();
  const std::string root = (dir_ / "www").string(), cert = trust_file().string(), key = (dir_ / "key.pem").string();
  pid_ = ::fork();
  if (pid_ == 0) {
    // openssl looks up requested paths relative to its working directory.
    if (::chdir(root.c_str()) != 0) ::_exit(127);
    const std::string accept = "127.0.0.1:" + std::to_string(port_);
    ::execlp("openssl", "openssl", "s_server", "-quiet", "-HTTP", "-accept", accept.c_str(), "-cert", cert.c_str(),
             "-key", key.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Waits about three seconds at most, 100 tries 30 ms apart; a server that never came up shows in
  // running().
  for (int i = 0; i < 100 && !accepts_connections(port_); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}

TlsFileServer::~TlsFileServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool TlsFileServer::running() const { return pid_ > 0 && accepts_connections(port_); }

std::string TlsFileServer::base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

void TlsFileServer::put(const std::string& path, std::string_view body, bool announce_length) const {
  std::string head = "HTTP/1.0 200 OK\r\n";
  if (announce_length) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  // The extra line break ends the head: body "hi" follows "Content-Length: 2" and an empty line.
  put_reply(path, head + "\r\n" + std::string(body));
}

void TlsFileServer::put_reply(const std::string& path, std::string_view reply) const {
  // Dropping the leading slash keeps "/a/b" under www, since appending an absolute path would
  // replace the folder.
  write_file(dir_ / "www" / std::filesystem::path(path).relative_path(), reply);
}

}  // namespace velk::test
