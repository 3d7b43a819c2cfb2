/*
 * Fetches the server's latest-release document, reduces it to a version and an optional download
 * address, and decides whether one version is newer than another. A fetch passes its body to the
 * reader, which keeps the version only in digits and dots and the address only if it lies on the
 * maker's site. Any failure on the way yields no release rather than an error. The JSON forms of
 * the check results are built here too.
 */
#include <charconv>
#include <vector>

#include "app/http_client/http_client.h"
#include "app/update/update.h"
#include "common/time.h"
#include "common/text.h"
#include "common/white_space.h"

namespace offload_app::update {
namespace {

constexpr const char* kDocumentPath = "/downloads/velk/latest.json";

struct Triple {
  // The defaulted comparison goes by declaration order, so major must stay first and patch last.
  std::uint64_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const Triple&) const = default;
};

std::uint64_t read_piece(std::string_view piece) {
  piece = velk::trim_white_space(piece);
  // std::from_chars takes no plus sign, so one is removed beforehand.
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // A piece counts only if it is a number to its end: "17" gives 17, while "17b", an empty piece
  // or one too large for 64 bits gives 0.
  if (ec != std::errc() || end != piece.data() + piece.size()) return 0;
  return value;
}

Triple read_triple(std::string_view text) {
  text = velk::trim_white_space(text);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  std::uint64_t pieces[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = text.find('.');
    pieces[i] = read_piece(text.substr(0, dot));
    // Pieces not reached stay 0, so "1.2" equals "1.2.0"; a fourth piece is ignored.
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return {pieces[0], pieces[1], pieces[2]};
}

}  // namespace

bool is_maker_download_page(std::string_view url, const config::Endpoints& endpoints) {
  for (const std::string& host : {endpoints.site_domain, "www." + endpoints.site_domain}) {
    // The closing slash ends the host name; without it a longer host that merely begins with the
    // site's domain would match.
    const std::string prefix = "https://" + host + "/";
    if (url.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

std::optional<std::string> version_text(std::string_view text) {
  text = velk::trim_white_space(text);
  // A leading "v" is refused here, although read_triple would skip it.
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string_view::npos) return std::nullopt;
  return std::string(text);
}

std::uint64_t system_clock_secs() {
  std::int64_t secs = velk::now_unix().secs;
  // A clock before 1970 becomes 0; the bare cast would turn it into a huge time.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

bool is_newer(std::string_view candidate, std::string_view current) {
  // Compares numbers, not text: "0.7.17" is newer than "0.7.9".
  return read_triple(candidate) > read_triple(current);
}

std::optional<LatestRelease> read_latest(std::string_view document, const config::Endpoints& endpoints) {
  nlohmann::json json = nlohmann::json::parse(document, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  auto version = json.find("version");
  if (version == json.end() || !version->is_string()) return std::nullopt;
  std::optional<std::string> text = version_text(version->get_ref<const std::string&>());
  if (!text) return std::nullopt;
  LatestRelease release{std::move(*text), ""};
  auto url = json.find("url");
  // An unsuitable address is dropped but the version is kept, leaving url empty.
  if (url != json.end() && url->is_string() &&
      is_maker_download_page(url->get_ref<const std::string&>(), endpoints)) {
    release.url = url->get<std::string>();
  }
  return release;
}

std::optional<LatestRelease> fetch_latest(const config::Endpoints& endpoints) {
  auto client = http_client::http_client(endpoints.timeouts.version, endpoints);
  if (!client) return std::nullopt;
  auto reply = client->get(endpoints.download_server + kDocumentPath);
  if (!reply || (reply->status >= 400 && reply->status <= 599)) return std::nullopt;
  return read_latest(velk::utf8_lossy(reply->body), endpoints);
}

nlohmann::ordered_json to_json(const UpdateNotice& notice) {
  return {{"latest", notice.latest}, {"url", notice.url}};
}

nlohmann::ordered_json to_json(const std::optional<UpdateNotice>& notice) {
  // No notice becomes JSON null, so the key "notice" is present in a manual check's result either
  // way.
  return notice ? to_json(*notice) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json to_json(const ManualCheckResult& result) {
  return {{"notice", to_json(result.notice)}, {"current", result.current}, {"failed", result.failed}};
}

}  // namespace offload_app::update
