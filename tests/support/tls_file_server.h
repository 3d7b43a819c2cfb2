// An HTTPS server on 127.0.0.1 for tests, with a throwaway certificate:
// "openssl s_server -HTTP" answering every GET with the file of that path,
// which holds a whole HTTP reply. Stopped when the object goes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace velk::test {

class TlsFileServer {
 public:
  // Makes a certificate for 127.0.0.1 in `dir` and serves `dir`/www.
  explicit TlsFileServer(const std::filesystem::path& dir);
  ~TlsFileServer();
  TlsFileServer(const TlsFileServer&) = delete;
  TlsFileServer& operator=(const TlsFileServer&) = delete;

  // False when openssl is missing or could not start: the test should skip.
  bool running() const;
  // "https://127.0.0.1:<port>"
  std::string base_url() const;
  // The certificate a client must trust to reach the server.
  std::filesystem::path trust_file() const { return dir_ / "cert.pem"; }

  // Serves `body` at `path` ("/a/b") with status 200, announcing its length
  // unless told not to (then the body ends with the connection).
  void put(const std::string& path, std::string_view body, bool announce_length = true) const;
  // Serves a whole HTTP reply, head and body, at `path`.
  void put_reply(const std::string& path, std::string_view reply) const;

 private:
  std::filesystem::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace velk::test
