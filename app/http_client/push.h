// The phone alert: a POST of a short text to an ntfy topic.
#pragma once

#include <string>
#include <string_view>

#include "app/config/endpoints.h"
#include "common/result.h"

namespace offload_app::http_client {

// The longest alert title sent, in characters.
inline constexpr std::size_t kMaxPushTitleChars = 120;

// The refusal of a topic that is neither a whole address nor a topic name.
inline constexpr std::string_view kUnsafeTopic =
    "the phone-alert topic must be a whole address beginning https:// or a topic name of letters, digits, '-' and "
    "'_' (at most 64) - nothing was sent";

// Where an alert for this topic goes: a topic beginning "http://" or
// "https://" (exactly, lower-case) is used whole; any other is a topic name
// on the public ntfy server, which must be one path segment of letters,
// digits, "-" and "_" (at most 64), so that no "/", "?", "#" or ".." can
// make it another address there; anything else is refused (kUnsafeTopic).
// The topic is trimmed first.
velk::Result<std::string> push_address(std::string_view topic, const config::Endpoints& endpoints);

// The "Title" header value: the title without control characters (a card
// name cannot add header lines), cut to its first 120 characters.
std::string push_title(std::string_view title);

// Sends one alert and says how it went: success on a 2xx reply and for a
// blank topic (nothing is sent then); else the refusal of the topic, "the
// server answered <code> <reason>" or the client's own description. The topic is the alert's only
// secret and is never logged. Blocks for up to the push time-out.
velk::Status send_push(std::string_view topic, std::string_view title, std::string_view body,
                       const config::Endpoints& endpoints);

}  // namespace offload_app::http_client
