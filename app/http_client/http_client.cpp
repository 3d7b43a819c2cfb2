/*
 * Runs blocking HTTP requests on a libcurl easy handle. The factory function prepares the handle
 * and a State that lasts as long as the client, while each request gets its own Sink for the reply
 * body. The public request methods differ only in the Sink and body they hand to perform, which
 * sets up the handle, runs the transfer and turns curl's outcome into a Reply or an error. During
 * the transfer curl calls back into Sink::take, and the flags left there tell perform afterwards
 * why a transfer was cut short.
 */
#include "app/http_client/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/text.h"

namespace offload_app::http_client {
namespace {

// curl_global_init is not safe to race with other curl calls; run it once.
bool curl_ready() {
  // The first outcome is kept for the life of the process, so a failed start is not tried again.
  // The flag is written only inside call_once, which makes reading it afterwards free of races.
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

velk::Error client_error(std::string text) { return velk::Error::other(std::move(text)); }

}  // namespace

// Where a reply body goes: into memory, or to the caller's stream.
struct Client::Sink {
  // Set by perform before the transfer, because begin asks this handle for the status and length.
  CURL* easy = nullptr;
  std::uint64_t max_bytes = kMaxBodyBytes;
  BodyStream* stream = nullptr;  // null: collect into body
  std::string body;
  std::uint64_t received = 0;
  bool too_large = false;
  bool begun = false;
  // Keeps the stream's own error, since curl itself would report no more than a failed write.
  std::optional<velk::Error> stream_error;

  // Marks the stream as begun before calling it, so it is not begun twice even when its begin
  // fails. Curl gives -1 for a length the server did not announce, which is passed on as 0.
  velk::Status begin() {
    begun = true;
    long status = 0;
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    return stream->begin(status, length > 0 ? static_cast<std::uint64_t>(length) : 0);
  }

  // Curl's write callback, static because curl is a C library; user is the Sink set as
  // CURLOPT_WRITEDATA. Returning anything but the full count stops the transfer.
  static size_t take(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t n = size * count;
    // Checked before the piece is taken, so a piece that would cross the limit is dropped whole.
    // With a limit of 1048576 and 1048000 bytes received, a piece of 576 still fits and one of 577
    // ends the transfer.
    if (sink->received + n > sink->max_bytes) {
      sink->too_large = true;
      return 0;  // a short count makes curl end the transfer with a write error
    }
    sink->received += n;
    if (!sink->stream) {
      sink->body.append(data, n);
      return n;
    }
    // The stream is begun only when the first piece arrives, because by then the status and length
    // of the reply are known.
    velk::Status st = sink->begun ? velk::Status() : sink->begin();
    if (st.ok()) st = sink->stream->piece(std::string_view(data, n));
    if (!st.ok()) {
      sink->stream_error = st.error();
      return 0;
    }
    return n;
  }
};

// What stays the same from one request to the next. The strings are copies, so the client does not
// depend on the Endpoints it was built from.
struct Client::State {
  std::unique_ptr<CURL, EasyDeleter> easy;
  std::uint64_t timeout_secs = 0;
  std::string user_agent;
  std::string trust_file;
};

// The special members are defined here because State is complete only in this file, and unique_ptr
// needs the complete type to destroy it. A moved-from client has no state, so it must not make
// requests.
Client::Client(std::unique_ptr<State> state) : state_(std::move(state)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

std::string user_agent(const config::Endpoints& endpoints) {
  return std::string("Velk/") + VELK_VERSION + " (+" + endpoints.product_page() + ")";
}

velk::Result<Client> http_client(std::uint64_t timeout_secs, const config::Endpoints& endpoints) {
  if (!curl_ready()) return client_error("the HTTP client could not be started");
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return client_error("the HTTP client could not be started");
  auto state = std::make_unique<Client::State>();
  state->easy = std::move(easy);
  state->timeout_secs = timeout_secs;
  state->user_agent = user_agent(endpoints);
  state->trust_file = endpoints.trust_file;
  return Client(std::move(state));
}

velk::Result<Reply> Client::get(const std::string& url) {
  Sink sink;
  return perform(url, {}, nullptr, sink);
}

velk::Result<Reply> Client::post(const std::string& url, const std::vector<Header>& headers,
                                 std::string_view body) {
  Sink sink;
  return perform(url, headers, &body, sink);
}

// Collects nothing in memory: the pieces go to the stream, and the Reply from perform is used only
// for its error. The handle still holds the finished transfer's details afterwards, so begin can
// read them for an empty body.
velk::Status Client::get_streamed(const std::string& url, BodyStream& stream, std::uint64_t max_bytes) {
  Sink sink;
  sink.stream = &stream;
  sink.max_bytes = max_bytes;
  auto reply = perform(url, {}, nullptr, sink);
  if (!reply.ok()) return reply.error();
  // An empty body never reached the write callback.
  if (!sink.begun) return sink.begin();
  return {};
}

velk::Result<Reply> Client::perform(const std::string& url, const std::vector<Header>& headers,
                                    const std::string_view* post_body, Sink& sink) {
  CURL* h = state_->easy.get();
  // Drops the options of the previous request, among them pointers to a Sink, a header list and an
  // error buffer that no longer exist. Open connections survive the reset and can be used again.
  curl_easy_reset(h);
  sink.easy = h;
  // Starts zeroed, so an empty first character later means that curl wrote no description.
  char error_buffer[CURL_ERROR_SIZE] = {};
  // An https request may only be redirected to https, so nothing sent to the
  // maker's servers (form contents) is ever repeated in the clear.
  const bool https_only = std::string_view(url).starts_with("https://");

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  // Keeps curl from using signals for its time-outs, which would disturb a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, state_->user_agent.c_str());
  // Whole seconds by contract; 0 would mean "no time-out" to curl, so a zero
  // time-out is the smallest one curl has instead.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(state_->timeout_secs == 0 ? 1 : state_->timeout_secs * 1000));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, https_only ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 makes curl check that the certificate was issued for the host being asked, besides the chain
  // check above.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Names the file of trusted certificates; when none is configured, curl's default stays in
  // force.
  if (!state_->trust_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, state_->trust_file.c_str());
  // Lets curl refuse a reply by its announced length before reading it. Sink::take counts the
  // bytes as well, for replies that announce none.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.max_bytes));
  if (sink.stream) {
    // A long download is bounded by its progress, not only by its total time.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1024L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Sink::take);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);

  // Curl does not copy the list, so it must live until the transfer is over.
  std::unique_ptr<curl_slist, ListDeleter> header_list;
  auto add_header = [&](const std::string& line) {
    // On failure append returns null and leaves the old list untouched, still owned here. On
    // success it returns the head, which is the same pointer once the list has an element; the old
    // owner must therefore let go first, or reset would free the list it is about to keep.
    curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
    if (grown) {
      (void)header_list.release();
      header_list.reset(grown);
    }
    return grown != nullptr;
  };
  for (const Header& header : headers) {
    if (!add_header(header.name + ": " + header.value)) return client_error("out of memory");
  }
  if (post_body) {
    // No "Expect: 100-continue" round trip before the body, and no
    // content type unless the caller names one.
    if (!add_header("Expect:")) return client_error("out of memory");
    const bool typed = std::any_of(headers.begin(), headers.end(), [](const Header& header) {
      return velk::ascii_iequals(header.name, "content-type");
    });
    // A name with nothing after the colon tells curl to leave out the header it would add by
    // itself, here the form type it assumes for a POST.
    if (!typed && !add_header("Content-Type:")) return client_error("out of memory");
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // The body is a view without a closing zero byte, so curl must be told its length. Curl reads
    // it in place, so the caller's bytes must stay valid until perform returns.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, post_body->data());
  }
  if (header_list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

  CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    // The most specific cause comes first: a stream error or a passed limit reaches curl only as a
    // write error, whose text would say nothing useful.
    if (sink.stream_error) return *sink.stream_error;
    if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
      // The shift turns bytes into whole MiB, rounded down: 1048576 >> 20 is 1.
      return client_error("the server's answer was larger than " + std::to_string(sink.max_bytes >> 20) +
                          " MiB, so it was not read");
    }
    long redirects = 0;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
    if (code == CURLE_UNSUPPORTED_PROTOCOL && https_only && redirects > 0) {
      return client_error("the server sent the request on to an address that is not https, so it was not followed");
    }
    std::string text = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
    return client_error(std::move(text));
  }
  // An HTTP error status such as 404 also ends here as a Reply, since curl counts it as a
  // completed transfer; judging the status is left to the caller. For a streamed request the body
  // is empty.
  Reply reply;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body = std::move(sink.body);
  return reply;
}

}  // namespace offload_app::http_client
