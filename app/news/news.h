// The news corner's messages: read from the news document on the maker's
// download server, with the last good set kept in the data folder so the
// corner has something to show when the server cannot be reached.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/config/endpoints.h"
#include "common/result.h"

namespace offload_app::news {

// At most this many messages of a document are accepted.
inline constexpr std::size_t kMaxMessages = 10;

struct Message {
  std::string id;
  std::string eyebrow;
  std::string body;
  std::string cta_label;
  std::string cta_url;
  std::string from;  // "YYYY-MM-DD"
  std::string to;    // "YYYY-MM-DD", not before from
  std::string brand;

  bool operator==(const Message&) const = default;
};

// The accepted messages of a news document, in document order, at most 10.
// Fails only when the text is not a news document at all (not JSON, not an
// object, "messages" not an array); a single bad message is dropped.
velk::Result<std::vector<Message>> parse(std::string_view text, const config::Endpoints& endpoints);

// True for an "https://" address whose host is exactly the maker's website
// domain or the sibling product's, each with or without "www.".
bool link_allowed(std::string_view address, const config::Endpoints& endpoints);

// The messages to show: fetched (and then cached as "news.json" in the data
// folder), else the cached ones, else none. Never fails; blocks for up to the
// news time-out. data_dir is the data folder, or nothing when there is none.
std::vector<Message> fetch(const config::Endpoints& endpoints,
                           const std::optional<std::filesystem::path>& data_dir);

// The list as the page receives it: an array of objects with the keys id,
// eyebrow, body, cta_label, cta_url, from, to, brand in that order.
nlohmann::ordered_json to_page_json(const std::vector<Message>& messages);

// The cached copy: one line of compact JSON, {"messages":[...]} with each
// message's keys in alphabetical order.
std::string cache_text(const std::vector<Message>& messages);

}  // namespace offload_app::news
