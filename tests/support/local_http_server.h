// A small HTTP/1.1 server on 127.0.0.1 for tests of the network services.
// Each connection carries one request, answered by the test's handler on its
// own thread and then closed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velk::test {

struct HttpRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of the first header of that name (case-blind), or "".
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Send no Content-Length and end the body by closing the connection.
  bool close_delimited = false;
  // Wait this long before answering (cut short when the server stops).
  std::chrono::milliseconds delay{0};
  // Never answer; the connection is held until the server stops.
  bool never_answer = false;

  static HttpResponse status_only(int status, std::string reason) {
    HttpResponse r;
    r.status = status;
    r.reason = std::move(reason);
    return r;
  }
  static HttpResponse redirect(std::string location) {
    HttpResponse r = status_only(302, "Found");
    r.headers.emplace_back("Location", std::move(location));
    return r;
  }
  static HttpResponse ok_body(std::string body, bool close_delimited = false) {
    HttpResponse r;
    r.body = std::move(body);
    r.close_delimited = close_delimited;
    return r;
  }
  static HttpResponse after(std::chrono::milliseconds delay, HttpResponse r) {
    r.delay = delay;
    return r;
  }
  static HttpResponse silent() {
    HttpResponse r;
    r.never_answer = true;
    return r;
  }
};

class LocalHttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  explicit LocalHttpServer(Handler handler);
  ~LocalHttpServer();  // stops and joins every thread
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  // Every request received so far, in order of arrival.
  std::vector<HttpRequest> requests() const;
  std::size_t request_count() const;

 private:
  void accept_loop();
  void serve(int fd);
  bool wait_or_stop(std::chrono::milliseconds delay);

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable stop_cv_;
  std::vector<HttpRequest> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace velk::test
