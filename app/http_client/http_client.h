// The one kind of HTTP client through which the program reaches the network.
// Every request carries the program's User-Agent, checks the server's
// certificate, has one total time-out and follows at most 10 redirects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/endpoints.h"
#include "common/result.h"

namespace offload_app::http_client {

// A reply body larger than this fails the request: no answer we expect comes
// near it, and an endless body must not fill the memory.
inline constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

struct Header {
  std::string name;
  std::string value;
};

struct Reply {
  long status = 0;   // the status of the last reply, after redirects
  std::string body;  // at most kMaxBodyBytes
};

// A reply body taken piece by piece as it arrives, for answers too large to
// hold in memory (a program archive). An error from either call ends the
// transfer and becomes the request's error.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  // Once, before the first piece (also for an empty body), with the status of
  // the last reply after redirects and the announced length (0 when none).
  virtual velk::Status begin(long status, std::uint64_t content_length) = 0;
  virtual velk::Status piece(std::string_view bytes) = 0;
};

// Not shared between threads: build one per request.
class Client {
 public:
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // Blocks for up to the client's time-out. Fails with the client's own
  // description when no complete reply arrives; any status is a Reply.
  velk::Result<Reply> get(const std::string& url);
  velk::Result<Reply> post(const std::string& url, const std::vector<Header>& headers,
                           std::string_view body);
  // A GET whose body goes to `stream` instead of memory, refused once it
  // passes max_bytes. A transfer slower than 1 KiB/s for a whole minute
  // fails, besides the client's time-out.
  velk::Status get_streamed(const std::string& url, BodyStream& stream, std::uint64_t max_bytes);

 private:
  struct State;
  struct Sink;
  explicit Client(std::unique_ptr<State> state);
  velk::Result<Reply> perform(const std::string& url, const std::vector<Header>& headers,
                              const std::string_view* post_body, Sink& sink);
  std::unique_ptr<State> state_;

  friend velk::Result<Client> http_client(std::uint64_t, const config::Endpoints&);
};

// A ready client with a total time-out of timeout_secs for each request, or
// the client library's error when it cannot be set up.
velk::Result<Client> http_client(std::uint64_t timeout_secs, const config::Endpoints& endpoints);

// "Velk/<version> (+<product page>)".
std::string user_agent(const config::Endpoints& endpoints);

// "404 Not Found": the code and its standard reason phrase (the code alone
// when it has none).
std::string status_text(long status);

}  // namespace offload_app::http_client
