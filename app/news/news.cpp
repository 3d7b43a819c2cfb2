/*
 * Supplies the news messages from the download server, with a file in the data folder as the
 * fallback. A downloaded document passes through parse, which converts and checks each element;
 * the accepted messages are written to the cache and returned. When any step before that fails,
 * the cached file is read through the same parse, so both sources obey the same rules. Without a
 * usable source the result is an empty list.
 */
#include "app/news/news.h"

#include <system_error>

#include "app/http_client/http_client.h"
#include "app/http_client/scalar_text.h"
#include "common/text.h"
#include "common/time.h"
#include "common/white_space.h"
#include "platform/atomic_write.h"
#include "platform/private_folders.h"
#include "platform/whole_file.h"

namespace offload_app::news {
namespace {

using nlohmann::json;
using offload_app::http_client::scalar_count;

// Appended directly to the download server's address, hence the leading slash.
constexpr const char* kDocumentPath = "/downloads/velk/news.json";
constexpr const char* kCacheName = "news.json";

bool not_blank(const std::string& text) { return !velk::trim_white_space(text).empty(); }

// One element of "messages" as a Message; nothing when it is not an object,
// a required member is missing, or any known member is not a string.
std::optional<Message> convert(const json& element) {
  if (!element.is_object()) return std::nullopt;
  Message m;
  struct Field {
    const char* key;
    std::string* target;
    bool required;
  };
  // The table points into m, so one loop fills and checks the members alike. An absent optional
  // member stays "", but one that is present as null or a number rejects the message.
  const Field fields[] = {
      {"id", &m.id, true},           {"eyebrow", &m.eyebrow, false}, {"body", &m.body, true},
      {"cta_label", &m.cta_label, true}, {"cta_url", &m.cta_url, true}, {"from", &m.from, true},
      {"to", &m.to, true},           {"brand", &m.brand, false},
  };
  for (const Field& field : fields) {
    auto it = element.find(field.key);
    if (it == element.end()) {
      if (field.required) return std::nullopt;
      continue;
    }
    if (!it->is_string()) return std::nullopt;
    *field.target = it->get<std::string>();
  }
  return m;
}

// The id is limited in bytes, the shown texts in characters. Dates written year first, then month
// and day, sort as text in calendar order, so a plain string comparison is enough; a message may
// begin and end on the same day.
bool acceptable(const Message& m, const config::Endpoints& endpoints) {
  return not_blank(m.id) && m.id.size() <= 60 &&
         scalar_count(m.eyebrow) <= 80 &&
         not_blank(m.body) && scalar_count(m.body) <= 320 &&
         not_blank(m.cta_label) && scalar_count(m.cta_label) <= 30 &&
         link_allowed(m.cta_url, endpoints) &&
         velk::is_date_text(m.from) && velk::is_date_text(m.to) && m.from <= m.to &&
         scalar_count(m.brand) <= 20;
}

// Checks the cached messages again with the current endpoints, so a link to a domain that is no
// longer configured is dropped. A missing, unreadable or malformed file gives nothing.
std::optional<std::vector<Message>> read_cache(const std::filesystem::path& file,
                                               const config::Endpoints& endpoints) {
  std::error_code ec;
  // The overload with an error code does not throw, so a folder that cannot be reached simply
  // counts as having no cache.
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  const auto text = velk::platform::read_whole_file(file);
  if (!text) return std::nullopt;
  auto messages = parse(*text, endpoints);
  if (!messages) return std::nullopt;
  return std::move(messages).value();
}

// The page wants members in declared order (ordered_json); the cache file
// keeps them sorted by name (json), so one list serves both.
template <typename Json>
Json message_list(const std::vector<Message>& messages) {
  // Made an array explicitly, so that no messages give [] and not null.
  Json list = Json::array();
  for (const Message& m : messages) {
    // Each inner pair begins with a string, which is how the JSON library knows to build an object
    // here and not an array of arrays.
    list.push_back({{"id", m.id},
                    {"eyebrow", m.eyebrow},
                    {"body", m.body},
                    {"cta_label", m.cta_label},
                    {"cta_url", m.cta_url},
                    {"from", m.from},
                    {"to", m.to},
                    {"brand", m.brand}});
  }
  return list;
}

}  // namespace

velk::Result<std::vector<Message>> parse(std::string_view text, const config::Endpoints& endpoints) {
  // The last argument turns exceptions off; malformed text comes back as a discarded value, tested
  // next.
  json document = json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    return velk::Error::invalid_input("the news document is not a JSON object");
  }
  std::vector<Message> accepted;
  auto list = document.find("messages");
  // An object without "messages" is a valid document with no news, not an error.
  if (list == document.end()) return accepted;
  if (!list->is_array()) return velk::Error::invalid_input("the news document's messages are not a list");
  for (const json& element : *list) {
    // The limit counts accepted messages, not elements: of 14 elements whose first two are bad,
    // elements 3 to 12 are taken. Messages with the same id are not merged.
    if (accepted.size() == kMaxMessages) break;
    std::optional<Message> m = convert(element);
    if (m && acceptable(*m, endpoints)) accepted.push_back(std::move(*m));
  }
  return accepted;
}

bool link_allowed(std::string_view address, const config::Endpoints& endpoints) {
  constexpr std::string_view scheme = "https://";
  // An address shorter than the scheme is no problem for substr at position 0; it just compares
  // unequal. The scheme alone, without a host, is refused too.
  if (address.substr(0, scheme.size()) != scheme || address.size() <= scheme.size()) return false;
  std::string_view rest = address.substr(scheme.size());
  // The host runs up to the first "/", "?" or "#", or to the end. A port or a user name before "@"
  // stays part of it, so such an address matches no domain and is refused. The comparison is
  // case-sensitive.
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  return host == endpoints.site_domain || host == "www." + endpoints.site_domain ||
         host == endpoints.sibling_domain || host == "www." + endpoints.sibling_domain;
}

std::vector<Message> fetch(const config::Endpoints& endpoints,
                           const std::optional<std::filesystem::path>& data_dir) {
  if (auto client = http_client::http_client(endpoints.timeouts.news, endpoints)) {
    auto reply = client->get(endpoints.download_server + kDocumentPath);
    // A body that is not UTF-8 text is not a news document: the cache answers.
    if (reply && reply->status >= 200 && reply->status <= 299 && velk::is_valid_utf8(reply->body)) {
      // A valid document with no acceptable messages also counts as success: it returns an empty
      // list and replaces the cached one, so withdrawn news does not come back from the cache.
      if (auto messages = parse(reply->body, endpoints)) {
        if (data_dir) {
          std::error_code ec;
          // The error code is not examined, because a folder that could not be made shows up as a
          // failed write, which is ignored as well.
          velk::platform::create_private_directories(*data_dir, ec);
          // A cache that cannot be written only costs the fallback next time.
          (void)velk::platform::write_file_atomic(*data_dir / kCacheName, cache_text(*messages));
        }
        // Moves the list out only after cache_text has read it.
        return std::move(messages).value();
      }
    }
  }
  if (data_dir) {
    if (auto cached = read_cache(*data_dir / kCacheName, endpoints)) return std::move(*cached);
  }
  return {};
}

nlohmann::ordered_json to_page_json(const std::vector<Message>& messages) {
  return message_list<nlohmann::ordered_json>(messages);
}

// Writes the same shape that parse reads, so the file can go back through it. The library's dump
// throws on strings that are not valid UTF-8, so the messages must hold valid text.
std::string cache_text(const std::vector<Message>& messages) {
  return json{{"messages", message_list<json>(messages)}}.dump();
}

}  // namespace offload_app::news
