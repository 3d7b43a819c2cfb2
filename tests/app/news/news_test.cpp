/*
 * Covers the news list from raw download to what the page shows and what is kept on disk. Parsing
 * checks each message by itself and fails only when the document as a whole is unusable; link
 * checking decides which addresses a message may carry; two writers produce JSON for the page and
 * for the cache. Fetching joins these steps: a usable document replaces the cache, and a failed
 * one leaves it alone and is answered from it. The cache has the same form as the download, so the
 * same parser reads both.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/news/news.h"
#include "support/local_http_server.h"
#include "support/scratch.h"

namespace offload_app::news {
namespace {

using nlohmann::json;
using velk::test::HttpRequest;
using velk::test::HttpResponse;
using velk::test::LocalHttpServer;

// Fixed example domains keep the link tests independent of the built-in addresses. The news
// time-out is kept small for the fetch tests.
config::Endpoints test_endpoints() {
  config::Endpoints e = config::built_in_endpoints();
  e.site_domain = "maker.example";
  e.sibling_domain = "sibling.example";
  e.timeouts.news = 2;
  return e;
}

// Leaves out eyebrow and brand, the optional members, so a test that adds nothing also checks
// their defaults. The link matches the site domain of the test endpoints; changing one without the
// other makes every message invalid.
json valid_message(const std::string& id) {
  return {{"id", id},
          {"body", "New guide"},
          {"cta_label", "Read"},
          {"cta_url", "https://www.maker.example/velk/notes/"},
          {"from", "2026-01-01"},
          {"to", "2026-02-01"}};
}

std::string document(const json& messages) { return json{{"messages", messages}}.dump(); }

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

std::vector<std::string> ids(const std::vector<Message>& messages) {
  std::vector<std::string> out;
  for (const Message& m : messages) out.push_back(m.id);
  return out;
}

TEST(NewsParse, KeepsTheFirstTenValidMessagesInOrder) {
  json list = json::array();
  list.push_back(json{{"id", "bad"}});
  // The list holds twelve good messages, a bad one in front and a non-object after m3. The limit
  // of ten counts accepted messages only, so m9 is still kept, while m10 and m11 are dropped.
  for (int i = 0; i < 12; ++i) {
    list.push_back(valid_message("m" + std::to_string(i)));
    if (i == 3) list.push_back("not an object");
  }
  auto parsed = parse(document(list), test_endpoints());
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(ids(*parsed), (std::vector<std::string>{"m0", "m1", "m2", "m3", "m4", "m5", "m6", "m7",
                                                    "m8", "m9"}));
  EXPECT_EQ((*parsed)[0].eyebrow, "");
  EXPECT_EQ((*parsed)[0].brand, "");
}

// Lengths use two measures. The id is limited in bytes, so 21 characters of 3 bytes each, 63 in
// all, are too long; the body is limited in characters, so 320 of them pass although they take 960
// bytes. Dates are checked for shape and order but not against a calendar, and a message may start
// and end on the same day.
TEST(NewsParse, FieldRules) {
  const std::string three_byte = "\xe2\x82\xac";
  struct Case {
    const char* name;
    json change;  // members merged into a valid message; null removes one
    bool accepted;
  } cases[] = {
      {"60-byte id", {{"id", std::string(60, 'i')}}, true},
      {"63-byte id of 21 characters", {{"id", repeat(three_byte, 21)}}, false},
      {"blank id", {{"id", " \t"}}, false},
      {"missing id", {{"id", nullptr}}, false},
      {"320-character body of 3-byte characters", {{"body", repeat(three_byte, 320)}}, true},
      {"321-character body", {{"body", std::string(321, 'b')}}, false},
      {"31-character label", {{"cta_label", std::string(31, 'l')}}, false},
      {"81-character eyebrow", {{"eyebrow", std::string(81, 'e')}}, false},
      {"20-character brand", {{"brand", std::string(20, 'b')}}, true},
      {"21-character brand", {{"brand", std::string(21, 'b')}}, false},
      {"from after to", {{"from", "2026-03-01"}}, false},
      {"from equals to", {{"from", "2026-02-01"}}, true},
      {"no calendar check", {{"from", "2026-00-45"}, {"to", "2026-13-45"}}, true},
      {"date with slashes", {{"to", "2026/02/01"}}, false},
      {"eyebrow not a string", {{"eyebrow", 3}}, false},
      {"link to another host", {{"cta_url", "https://evil.example/"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json m = valid_message("x");
    for (auto& [key, value] : c.change.items()) {
      // Null stands for removal, so a case in this table cannot put a null value into a message.
      if (value.is_null()) {
        m.erase(key);
      } else {
        m[key] = value;
      }
    }
    auto parsed = parse(document(json::array({m, valid_message("after")})), test_endpoints());
    ASSERT_TRUE(parsed.ok());
    // The message called after is valid in every case, so two results mean the changed one was
    // accepted and one means it was dropped.
    EXPECT_EQ(parsed->size(), c.accepted ? 2u : 1u);
    EXPECT_EQ(parsed->back().id, "after");  // a bad message drops only itself
  }
}

TEST(NewsParse, WholeDocumentFailures) {
  const config::Endpoints e = test_endpoints();
  EXPECT_FALSE(parse("not json", e).ok());
  EXPECT_FALSE(parse("[]", e).ok());
  EXPECT_FALSE(parse(R"({"messages":{}})", e).ok());
  // A document without a messages member counts as an empty list, not as a failure. The difference
  // matters when fetching, where an empty list replaces the cache and a failure keeps it.
  auto empty = parse(R"({"other":1})", e);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST(NewsLinks, OnlyExactHostsOverHttps) {
  const config::Endpoints e = test_endpoints();
  struct Case {
    const char* address;
    bool allowed;
  } cases[] = {
      {"https://maker.example", true},
      {"https://www.maker.example/velk/", true},
      {"https://sibling.example?utm_source=velk-app", true},
      {"https://www.sibling.example#top", true},
      {"https://", false},
      {"https://MAKER.example/", false},
      {"https://maker.example:443/", false},
      {"http://maker.example/", false},
      {"HTTPS://maker.example/", false},
      {"https://maker.example@evil.example/", false},
      {"https://evilmaker.example/", false},
      {"https://maker.example.evil.example/", false},
      {"https://shop.maker.example/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(link_allowed(c.address, e), c.allowed) << c.address;
}

TEST(NewsJson, PageOrderAndAlphabeticalCache) {
  // The values are given by position: id, eyebrow, body, label, link, from, to, brand. Reordering
  // the members of Message would still compile, since all of these are strings, but would mix up
  // the values here.
  Message m{"i", "e", "b", "l", "https://maker.example/", "2026-01-01", "2026-01-02", "br"};
  EXPECT_EQ(to_page_json({m}).dump(),
            R"([{"id":"i","eyebrow":"e","body":"b","cta_label":"l","cta_url":"https://maker.example/",)"
            R"("from":"2026-01-01","to":"2026-01-02","brand":"br"}])");
  EXPECT_EQ(cache_text({m}),
            R"({"messages":[{"body":"b","brand":"br","cta_label":"l","cta_url":"https://maker.example/",)"
            R"("eyebrow":"e","from":"2026-01-01","id":"i","to":"2026-01-02"}]})");
  EXPECT_EQ(cache_text({}), R"({"messages":[]})");
}

// The data folder is built from the scratch folder, so the scratch folder has to be declared
// first. The cache path below must stay inside that data folder.
class NewsFetch : public ::testing::Test {
 protected:
  std::filesystem::path cache() const { return dir_ / "data/news.json"; }

  velk::test::ScratchDir dir_;
  std::optional<std::filesystem::path> data_dir_ = dir_ / "data";
};

TEST_F(NewsFetch, SuccessIsReturnedAndCachedEvenWhenEmpty) {
  std::string served = document(json::array({valid_message("a")}));
  // The text is captured by reference, so assigning to it between two fetches changes the next
  // reply without a new server.
  LocalHttpServer server([&](const HttpRequest&) { return HttpResponse::ok_body(served); });
  config::Endpoints e = test_endpoints();
  e.download_server = server.base_url();

  EXPECT_EQ(ids(fetch(e, data_dir_)), std::vector<std::string>{"a"});
  EXPECT_EQ(server.requests().at(0).target, "/downloads/velk/news.json");
  auto cached = parse(velk::test::read_file(cache()), e);
  ASSERT_TRUE(cached.ok());
  EXPECT_EQ(ids(*cached), std::vector<std::string>{"a"});

  // The only message is invalid, but the document itself parses. That is a successful fetch with
  // no news, so the old message must vanish from the cache too.
  served = document(json::array({json{{"id", "invalid"}}}));
  EXPECT_TRUE(fetch(e, data_dir_).empty());
  EXPECT_EQ(velk::test::read_file(cache()), R"({"messages":[]})");
}

TEST_F(NewsFetch, FailuresFallBackToTheUntouchedCache) {
  // The exact text is kept and compared at the end, so even a rewrite with the same meaning but
  // other bytes would be noticed.
  const std::string cached = cache_text({Message{"c", "", "b", "l", "https://maker.example/",
                                                 "2026-01-01", "2026-01-01", ""}});
  velk::test::write_file(cache(), cached);
  config::Endpoints e = test_endpoints();
  {
    LocalHttpServer server([](const HttpRequest&) { return HttpResponse::status_only(404, "Not Found"); });
    e.download_server = server.base_url();
    EXPECT_EQ(ids(fetch(e, data_dir_)), std::vector<std::string>{"c"});
    LocalHttpServer garbage([](const HttpRequest&) { return HttpResponse::ok_body("<html>"); });
    e.download_server = garbage.base_url();
    EXPECT_EQ(ids(fetch(e, data_dir_)), std::vector<std::string>{"c"});
    // A document that would read well once its bad bytes were replaced is
    // still not UTF-8 text: not a news document.
    std::string damaged = document(json::array({valid_message("fresh")}));
    // The damage is done after serialising, since the JSON library refuses to write strings that
    // are not UTF-8. The byte FF never occurs in UTF-8, and apart from it the document is well
    // formed, so accepting it would show the id fresh instead of c.
    damaged.replace(damaged.find("New guide"), 9, "New \xff guide");
    LocalHttpServer not_text([&](const HttpRequest&) { return HttpResponse::ok_body(damaged); });
    e.download_server = not_text.base_url();
    EXPECT_EQ(ids(fetch(e, data_dir_)), std::vector<std::string>{"c"});
  }
  // The server is gone now.
  EXPECT_EQ(ids(fetch(e, data_dir_)), std::vector<std::string>{"c"});
  EXPECT_EQ(velk::test::read_file(cache()), cached);
  // With no data folder there is no cache to fall back on, so a failed download gives an empty
  // list.
  EXPECT_TRUE(fetch(e, std::nullopt).empty());
}

}  // namespace
}  // namespace offload_app::news
