// The version check: reads the version document on the maker's download
// server, remembers the answer in the settings and tells whether a newer
// release than the running one exists.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/config/endpoints.h"

namespace offload_app::update {

// The running version.
inline constexpr std::string_view kCurrentVersion = VELK_VERSION;

// Requests of the daily check are at least this far apart.
inline constexpr std::uint64_t kDailyGapSecs = 86400;

struct UpdateNotice {
  std::string latest;
  std::string url;  // never empty: the product page when the document gave none
  bool operator==(const UpdateNotice&) const = default;
};

struct ManualCheckResult {
  std::optional<UpdateNotice> notice;
  std::string current{kCurrentVersion};
  bool failed = false;  // the version document could not be fetched or read
};

struct LatestRelease {
  std::string version;  // trimmed; digits and "." only
  std::string url;      // "" unless an https page on the maker's website
  bool operator==(const LatestRelease&) const = default;
};

// UNIX seconds now; 0 before 1970. Tests pass their own clock.
using Clock = std::function<std::uint64_t()>;
std::uint64_t system_clock_secs();

// The version document's answer, or nothing on any network, status, JSON or
// format fault. Blocks for up to the version time-out.
std::optional<LatestRelease> fetch_latest(const config::Endpoints& endpoints);

// The version and download page of a version document's text, as
// fetch_latest reads them.
std::optional<LatestRelease> read_latest(std::string_view document, const config::Endpoints& endpoints);

// True when the address is an https page on the maker's website (the site
// domain or its "www." host): the only download pages the program opens.
bool is_maker_download_page(std::string_view url, const config::Endpoints& endpoints);

// A version as the maker's servers must write it: trimmed, digits and "."
// only; nothing otherwise.
std::optional<std::string> version_text(std::string_view text);

// True when the candidate's (major, minor, patch) is greater than the
// current's. Leading lower-case "v"s are dropped, a fourth piece is ignored,
// a missing or unreadable piece counts as 0.
bool is_newer(std::string_view candidate, std::string_view current);

// The daily check: asks the server when the settings can be read and
// kDailyGapSecs have passed since the last request (recording the time even
// when the request fails), then answers from what the settings remember.
// The settings lock is never held during the request.
std::optional<UpdateNotice> check_now(const config::Endpoints& endpoints,
                                      const Clock& now = system_clock_secs);

// The manual check: always asks the server; a successful answer is stored
// and restarts the daily clock.
ManualCheckResult check_forced(const config::Endpoints& endpoints,
                               const Clock& now = system_clock_secs);

// JSON for the page: {"latest","url"} and {"notice","current","failed"}.
nlohmann::ordered_json to_json(const UpdateNotice& notice);
nlohmann::ordered_json to_json(const std::optional<UpdateNotice>& notice);
nlohmann::ordered_json to_json(const ManualCheckResult& result);

}  // namespace offload_app::update
