/*
 * Accepts loopback connections on one thread and gives each its own worker, which reads a single
 * request, records it, asks the handler for a response and closes the connection. One mutex guards
 * the recorded requests, the open descriptors and the worker list, while the condition variable
 * cuts delayed or withheld answers short at shutdown. The destructor depends on its order: raise
 * the flag, wake whatever is blocked, join the acceptor, then join the workers.
 */
#include "support/local_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace velk::test {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower() is undefined for negative values, which a plain char above 127 may have,
           // hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a client that hung up into an error return; otherwise SIGPIPE would end
    // the test program.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// Reads one request; false when the peer went away first.
bool read_request(int fd, HttpRequest& request) {
  std::string data;
  char buf[8192];
  size_t head_end;
  // The blank line may arrive split over several reads, so the whole text is searched again after
  // each one. Body bytes that came along with the head are kept in rest.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<size_t>(n));
  }
  std::string head = data.substr(0, head_end);
  std::string rest = data.substr(head_end + 4);
  size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  // The target lies between the first and the last space. In "GET /a?b=1 HTTP/1.1" these are at 3
  // and 10, which gives six characters, "/a?b=1".
  size_t sp1 = first.find(' ');
  size_t sp2 = first.rfind(' ');
  request.method = first.substr(0, sp1);
  request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(pos, end - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      request.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
    }
    pos = end + 2;
  }
  size_t length = 0;
  if (request.has_header("Content-Length")) {
    length = std::strtoul(request.header("Content-Length").c_str(), nullptr, 10);
  }
  // A client that sent this header may hold its body back until it gets the interim answer, so it
  // must go out before the loop below waits for the body.
  if (iequals(request.header("Expect"), "100-continue")) send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
  while (rest.size() < length) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    rest.append(buf, static_cast<size_t>(n));
  }
  request.body = rest.substr(0, length);
  return true;
}

}  // namespace

// A missing header and one with an empty value both give ""; has_header() tells them apart.
std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return "";
}

bool HttpRequest::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return iequals(h.first, name); });
}

LocalHttpServer::LocalHttpServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname() reads back below.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listen_fd_);
    // The destructor does not run for a constructor that throws, so the socket is closed by hand
    // first.
    throw std::runtime_error("could not listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LocalHttpServer::~LocalHttpServer() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that a worker cannot check the flag, miss the notification and then
    // sleep on.
    stopping_ = true;
    // Shutting down wakes a worker blocked in recv() or send(). Closing is left to serve(), which
    // still uses the descriptor.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  stop_cv_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Once the acceptor has ended, workers_ no longer grows and can be walked without the lock.
  // Holding the lock while joining would deadlock, since each worker takes it to finish.
  acceptor_.join();
  ::close(listen_fd_);
  for (auto& worker : workers_) worker.join();
}

std::string LocalHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<HttpRequest> LocalHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t LocalHttpServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void LocalHttpServer::accept_loop() {
  while (!stopping_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard lock(mutex_);
    // Checked again under the lock: a connection accepted while the destructor ran is not among
    // those it shut down, so its worker could block the join.
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

bool LocalHttpServer::wait_or_stop(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  // True when the delay ran out, false when the server is stopping.
  return !stop_cv_.wait_for(lock, delay, [this] { return stopping_.load(); });
}

void LocalHttpServer::serve(int fd) {
  HttpRequest request;
  if (read_request(fd, request)) {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    // Called without the lock and possibly on several workers at once, so a handler must guard any
    // state it shares.
    HttpResponse response = handler_(request);
    bool go_on = true;
    if (response.never_answer) {
      std::unique_lock lock(mutex_);
      stop_cv_.wait(lock, [this] { return stopping_.load(); });
      go_on = false;
    } else if (response.delay.count() > 0) {
      go_on = wait_or_stop(response.delay);
    }
    if (go_on) {
      std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
      for (const auto& [key, value] : response.headers) head += key + ": " + value + "\r\n";
      if (!response.close_delimited) head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
      head += "Connection: close\r\n\r\n";
      send_all(fd, head);
      send_all(fd, response.body);
    }
  }
  std::lock_guard lock(mutex_);
  // Taken off the list before it is closed, so the destructor cannot shut down a reused descriptor
  // number.
  open_fds_.erase(std::find(open_fds_.begin(), open_fds_.end(), fd));
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

}  // namespace velk::test
