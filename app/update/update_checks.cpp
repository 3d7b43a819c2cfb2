// The two checks against the settings store. The request can take the whole
// version time-out, so the settings lock is held only around the two short
// changes before and after it: a change the operator saves meanwhile stays.
#include "app/settings/settings_store.h"
#include "app/update/update.h"

namespace offload_app::update {
namespace {

std::optional<UpdateNotice> notice_for(const std::string& latest, const std::string& url,
                                       const config::Endpoints& endpoints) {
  if (latest.empty() || !is_newer(latest, kCurrentVersion)) return std::nullopt;
  return UpdateNotice{latest, url.empty() ? endpoints.product_page() : url};
}

// Stores the answer of the server, changing nothing else of the record. The
// outcome of the save is not the check's concern: the answer is shown anyway.
void remember(const LatestRelease& release, std::optional<std::uint64_t> checked_at) {
  (void)settings::modify([&](settings::Settings& s) {
    if (checked_at) s.last_update_check = *checked_at;
    s.latest_seen = release.version;
    s.latest_url = release.url;
  });
}

}  // namespace

std::optional<UpdateNotice> check_now(const config::Endpoints& endpoints, const Clock& now) {
  bool due = false;
  std::string latest, url;
  {
    auto guard = settings::lock();
    settings::LoadedSettings loaded = settings::load_checked();
    settings::Settings& s = loaded.settings;
    const std::uint64_t at = now();
    const std::uint64_t since = at > s.last_update_check ? at - s.last_update_check : 0;
    if (!guard.refusal() && loaded.may_write_back && since >= kDailyGapSecs) {
      // Recorded before asking, so a failed request is not repeated all day.
      due = true;
      s.last_update_check = at;
      (void)settings::save(s);
    }
    latest = s.latest_seen;
    url = s.latest_url;
  }
  if (due) {
    if (std::optional<LatestRelease> release = fetch_latest(endpoints)) {
      remember(*release, std::nullopt);
      latest = release->version;
      url = release->url;
    }
  }
  return notice_for(latest, url, endpoints);
}

ManualCheckResult check_forced(const config::Endpoints& endpoints, const Clock& now) {
  ManualCheckResult result;
  std::optional<LatestRelease> release = fetch_latest(endpoints);
  if (!release) {
    result.failed = true;
    return result;
  }
  remember(*release, now());
  result.notice = notice_for(release->version, release->url, endpoints);
  return result;
}

}  // namespace offload_app::update
