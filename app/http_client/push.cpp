/*
 * Sends a short alert as an HTTP POST to an ntfy topic. The topic is turned into an address first,
 * then a client is built for this one request, and the title travels as a header while the text is
 * the body. A failure at any step is returned at once, so a refused topic never causes network
 * traffic.
 */
#include "app/http_client/push.h"

#include "app/http_client/http_client.h"
#include "app/http_client/scalar_text.h"
#include "common/white_space.h"

namespace offload_app::http_client {

namespace {

constexpr std::size_t kMaxTopicName = 64;

// Compares against ASCII ranges, so the locale plays no part and letters such as "é" are refused,
// as are "." and "/".
bool is_topic_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxTopicName) return false;
  for (char c : name) {
    const bool letter_or_digit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter_or_digit && c != '-' && c != '_') return false;
  }
  return true;
}

}  // namespace

velk::Result<std::string> push_address(std::string_view topic, const config::Endpoints& endpoints) {
  std::string_view trimmed = velk::trim_white_space(topic);
  if (trimmed.starts_with("http://") || trimmed.starts_with("https://")) {
    return std::string(trimmed);
  }
  if (!is_topic_name(trimmed)) return velk::Error::invalid_input(std::string(kUnsafeTopic));
  return endpoints.ntfy_server + "/" + std::string(trimmed);
}

std::string push_title(std::string_view title) {
  // Cleaning comes before cutting, so removed characters do not use up the 120. The cut is a view
  // into the local string and has to be copied before returning.
  const std::string clean = without_control_characters(title);
  return std::string(first_scalars(clean, kMaxPushTitleChars));
}

velk::Status send_push(std::string_view topic, std::string_view title, std::string_view body,
                       const config::Endpoints& endpoints) {
  // Tested before push_address, which would refuse an empty name as an error.
  if (velk::trim_white_space(topic).empty()) return velk::ok_status();
  auto address = push_address(topic, endpoints);
  if (!address) return address.error();
  auto client = http_client(endpoints.timeouts.push, endpoints);
  if (!client) return client.error();
  auto reply = client->post(*address, {{"Title", push_title(title)}}, body);
  if (!reply) return reply.error();
  if (reply->status < 200 || reply->status > 299) {
    return velk::Error::other("the server answered " + status_text(reply->status));
  }
  return velk::ok_status();
}

}  // namespace offload_app::http_client
