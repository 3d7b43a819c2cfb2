/*
 * Checks how the program learns of a newer release: comparing versions, reading the small document
 * that names the latest one, fetching it, and the daily and manual checks built on top. Local HTTP
 * servers play the download server, and each test puts their address into its Endpoints before
 * calling the code. The time is handed in as a function, so a day passes without waiting. Tests of
 * the two checks run in the UpdateCheck fixture, which sends the settings store to a scratch
 * folder, and read back through settings::load() what a check has stored.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/settings/settings_store.h"
#include "app/update/update.h"
#include "support/local_http_server.h"
#include "support/scratch.h"

namespace offload_app::update {
namespace {

using velk::test::HttpRequest;
using velk::test::HttpResponse;
using velk::test::LocalHttpServer;

config::Endpoints test_endpoints() {
  config::Endpoints e = config::built_in_endpoints();
  // A fixed domain lets the address rules be tested whatever the built-in one is.
  e.site_domain = "maker.example";
  e.timeouts.version = 2;
  return e;
}

// Pieces compare as numbers, so 0.10.0 is above 0.9.9, and a fourth piece is ignored. An
// unreadable piece counts as 0: "1.x.3" reads as 1.0.3 and beats 1.0.2, while "V1.0" reads as
// 0.0.0 because only a small v is dropped from the front.
TEST(IsNewer, ComparesNumberTriples) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  } cases[] = {
      {"0.7.16", "0.7.16", false},   {"0.7.16.1", "0.7.16", false}, {"0.7.17", "0.7.16", true},
      {"0.10.0", "0.9.9", true},     {"0.9.9", "0.10.0", false},    {"V1.0", "0.7.16", false},
      {"vv1.2", "0.7.16", true},     {" v0.8 ", "0.7.16", true},    {"1.x.3", "1.0.2", true},
      {"+1.0.0", "0.9.0", true},     {"", "0.0.0", false},
      {"99999999999999999999.0.0", "0.0.1", false},  // a piece that does not fit reads as 0
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_newer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
  }
}

// A bad version discards the whole answer, but a bad address only empties the address. To be kept,
// an address must be https with a path, on the site's domain or a name under it. Merely starting
// with the domain is not enough, as maker.example.evil.example shows. Unlike is_newer, this
// refuses a leading v.
TEST(ReadLatest, VersionAndAddressRules) {
  const config::Endpoints e = test_endpoints();
  struct Case {
    const char* document;
    std::optional<LatestRelease> expected;
  } cases[] = {
      {R"({"version":" 0.8.0 ","url":"http://maker.example/velk/"})", LatestRelease{"0.8.0", ""}},
      {R"({"version":"0.8.0","url":"https://www.maker.example/velk/0.8"})",
       LatestRelease{"0.8.0", "https://www.maker.example/velk/0.8"}},
      {R"({"version":"0.8.0","url":"https://maker.example"})", LatestRelease{"0.8.0", ""}},
      {R"({"version":"0.8.0","url":"https://maker.example.evil.example/"})", LatestRelease{"0.8.0", ""}},
      {R"({"version":"0.8.0","url":7})", LatestRelease{"0.8.0", ""}},
      {R"({"version":0.8})", std::nullopt},
      {R"({"version":"0.7.17-beta"})", std::nullopt},
      {R"({"version":"v0.8.0"})", std::nullopt},
      {R"({"version":"  "})", std::nullopt},
      {R"({"url":"https://maker.example/"})", std::nullopt},
      {R"(["0.8.0"])", std::nullopt},
      {"<html>", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_latest(c.document, e), c.expected) << c.document;
}

TEST(FetchLatest, AsksTheDocumentAndRefusesErrorReplies) {
  // The handler reads this by reference, so each assignment below sets the next reply. The body
  // stays a good document throughout, which leaves the status as the only reason to refuse it.
  int status = 200;
  LocalHttpServer server([&](const HttpRequest&) {
    HttpResponse r = HttpResponse::ok_body(R"({"version":"0.8.0"})");
    r.status = status;
    return r;
  });
  config::Endpoints e = test_endpoints();
  e.download_server = server.base_url();
  EXPECT_EQ(fetch_latest(e), (LatestRelease{"0.8.0", ""}));
  EXPECT_EQ(server.requests().at(0).target, "/downloads/velk/latest.json");
  EXPECT_EQ(server.requests().at(0).method, "GET");
  status = 404;
  EXPECT_EQ(fetch_latest(e), std::nullopt);
  status = 503;
  EXPECT_EQ(fetch_latest(e), std::nullopt);
}

// Points the settings store at a scratch data folder for one test.
class UpdateCheck : public ::testing::Test {
 protected:
  UpdateCheck() {
    // The values are copied into strings because the pointer from getenv may not stay valid once
    // setenv changes the variable.
    if (const char* v = std::getenv("HOME")) saved_home_ = v;
    if (const char* v = std::getenv("LOCALAPPDATA")) saved_local_ = v;
    ::setenv("LOCALAPPDATA", dir_.path().c_str(), 1);
  }
  // This body runs before the members are destroyed, so the variables no longer point at the
  // scratch folder when dir_ goes.
  ~UpdateCheck() override {
    restore("HOME", saved_home_);
    restore("LOCALAPPDATA", saved_local_);
  }
  // An empty optional means the variable was not set, which is not the same as set to an empty
  // text, so it is removed again.
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  void store(const std::function<void(settings::Settings&)>& change) {
    ASSERT_TRUE(settings::modify(change).ok());
  }

  velk::test::ScratchDir dir_;
  std::optional<std::string> saved_home_, saved_local_;
};

constexpr std::uint64_t kThen = 1'700'000'000;

// At 86,399 seconds no request goes out, and at 86,400 exactly one does. With the clock five
// seconds behind the stored time, an unsigned difference would wrap round to a huge age and open
// the gate, so that case is tested too.
TEST_F(UpdateCheck, DailyGateOpensAtExactlyOneDay) {
  LocalHttpServer server([](const HttpRequest&) {
    return HttpResponse::ok_body(R"({"version":"0.8.0","url":"https://maker.example/velk/"})");
  });
  config::Endpoints e = test_endpoints();
  e.download_server = server.base_url();
  store([](settings::Settings& s) { s.last_update_check = kThen; });

  EXPECT_EQ(check_now(e, [] { return kThen + 86'399; }), std::nullopt);
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(check_now(e, [] { return kThen - 5; }), std::nullopt);  // a clock gone back
  EXPECT_EQ(server.request_count(), 0u);

  auto notice = check_now(e, [] { return kThen + 86'400; });
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(notice, (UpdateNotice{"0.8.0", "https://maker.example/velk/"}));
  settings::Settings s = settings::load();
  EXPECT_EQ(s.last_update_check, kThen + 86'400);
  EXPECT_EQ(s.latest_seen, "0.8.0");

  // The remembered answer is shown without asking again.
  EXPECT_EQ(check_now(e, [] { return kThen + 86'401; }), notice);
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(UpdateCheck, FailedDailyRequestStillRecordsTheTime) {
  config::Endpoints e = test_endpoints();
  {
    // The server ends with this block while its address stays in `e`, so the request below finds
    // nobody there.
    LocalHttpServer gone([](const HttpRequest&) { return HttpResponse{}; });
    e.download_server = gone.base_url();
  }
  // Older than the running 0.7.16, so the remembered version gives no notice, and its survival
  // shows that a failed request does not overwrite it.
  store([](settings::Settings& s) { s.latest_seen = "0.7.15"; });
  EXPECT_EQ(check_now(e, [] { return kThen; }), std::nullopt);
  // Recording the time after a failure makes the next daily attempt wait a full day too, instead
  // of asking again on every check.
  EXPECT_EQ(settings::load().last_update_check, kThen);
  EXPECT_EQ(settings::load().latest_seen, "0.7.15");
}

// A check that loaded the settings, made its request and then wrote that same copy back would undo
// a change made in between. The slow reply opens such a gap: once the request has arrived, the
// test changes the topic and then expects both the topic and the answer to be stored.
TEST_F(UpdateCheck, ChangesMadeDuringTheRequestSurvive) {
  std::atomic<bool> asked{false};
  LocalHttpServer server([&](const HttpRequest&) {
    asked = true;
    return HttpResponse::after(std::chrono::milliseconds(400), HttpResponse::ok_body(R"({"version":"0.9.0"})"));
  });
  config::Endpoints e = test_endpoints();
  e.download_server = server.base_url();
  for (bool forced : {false, true}) {
    SCOPED_TRACE(forced ? "check_forced" : "check_now");
    asked = false;
    std::atomic<bool> done{false};
    std::thread check([&] {
      if (forced) {
        ManualCheckResult r = check_forced(e, [] { return kThen; });
        EXPECT_FALSE(r.failed);
        // The document gives no address, so the notice falls back to the product page.
        EXPECT_EQ(r.notice, (UpdateNotice{"0.9.0", e.product_page()}));
      } else {
        EXPECT_EQ(check_now(e, [] { return kThen; }), (UpdateNotice{"0.9.0", e.product_page()}));
      }
      done = true;
    });
    while (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::string topic = forced ? "topic-b" : "topic-a";
    store([&](settings::Settings& s) { s.ntfy_topic = topic; });
    // The reply takes 400 ms, so a check already done by now would mean the change had been held
    // up until the request was over.
    EXPECT_FALSE(done) << "the change waited for the request";
    check.join();
    settings::Settings s = settings::load();
    EXPECT_EQ(s.ntfy_topic, topic);
    EXPECT_EQ(s.latest_seen, "0.9.0");
    EXPECT_EQ(s.last_update_check, kThen);
    // Without this the second pass would find kThen already stored, and its look at the time would
    // prove nothing.
    store([](settings::Settings& s) { s.last_update_check = 0; });
  }
}

TEST_F(UpdateCheck, ManualCheckReportsFailureAndLeavesSettingsAlone) {
  config::Endpoints e = test_endpoints();
  {
    LocalHttpServer gone([](const HttpRequest&) { return HttpResponse{}; });
    e.download_server = gone.base_url();
  }
  // Any value other than kThen would do. It must still be there afterwards, because a failed
  // manual check, unlike a failed daily one, does not record the time.
  store([](settings::Settings& s) { s.last_update_check = 42; });
  ManualCheckResult r = check_forced(e, [] { return kThen; });
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.notice, std::nullopt);
  // This and the JSON below name the running program's version, so both texts change along with
  // it.
  EXPECT_EQ(r.current, "0.7.16");
  EXPECT_EQ(settings::load().last_update_check, 42u);
  EXPECT_EQ(to_json(r).dump(), R"({"notice":null,"current":"0.7.16","failed":true})");
}

// An equal version is a successful answer without a notice, and `failed` is what tells it from a
// request that went wrong. Version and time are stored just as after a daily check.
TEST_F(UpdateCheck, ManualCheckWithNothingNewerStoresTheAnswer) {
  LocalHttpServer server([](const HttpRequest&) { return HttpResponse::ok_body(R"({"version":"0.7.16"})"); });
  config::Endpoints e = test_endpoints();
  e.download_server = server.base_url();
  ManualCheckResult r = check_forced(e, [] { return kThen; });
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(r.notice, std::nullopt);
  EXPECT_EQ(settings::load().latest_seen, "0.7.16");
  EXPECT_EQ(settings::load().last_update_check, kThen);
}

}  // namespace
}  // namespace offload_app::update
