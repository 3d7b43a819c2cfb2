/*
 * Checks how the settings record turns into JSON text and back. The writer's output is compared
 * with stored golden files, then fed to the reader, which must return an equal record. The
 * remaining tests pin the reader alone: what absent keys become, and which malformed or unusual
 * input it refuses.
 */
#include "app/settings/settings_record.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/scratch.h"

namespace offload_app::settings {
namespace {

// Built from __FILE__, so the source tree must be reachable when the tests run.
std::filesystem::path golden(const char* name) {
  return std::filesystem::path(__FILE__).parent_path() / "golden" / name;
}

// Quotes, a tab and a non-ASCII letter exercise the string handling. A value changed here also has
// to change in populated.json.
Settings populated() {
  Settings s;
  s.destinations = {"/Volumes/RAID A", "/Volumes/Shuttle"};
  s.clients = {"Nord Film", "Ørsted \"Ads\""};
  s.ntfy_topic = "velk-alerts-7f3a";
  s.update_check = false;
  s.last_update_check = 1767225600;
  s.card_log = true;
  s.seen_features = {"queue"};
  s.queue_mode = "join";
  s.cards_at_a_time = "all";
  s.date_format = "yymmdd";
  s.hidden_drives = {{"vol:1a2b", "Backup\told"}};
  s.wrapped_cards = {{"A001", 128035676160ULL, "Windows_NTFS", 1767225600, true}};
  s.layout_preset = "custom:Doc";
  s.custom_layouts = {{"Doc", "{client}/{date}_{project}/{camera} {label}/{card}"}};
  s.hidden_layouts = {"simple"};
  s.card_contents = "media";
  // The largest 64-bit value, 18446744073709551615, would not survive a trip through a double.
  s.verified_offloads = UINT64_MAX;
  s.report_paper = "letter";
  return s;
}

TEST(SettingsWriter, MatchesGoldenFiles) {
  EXPECT_EQ(settings_file_text(Settings{}), velk::test::read_file(golden("default.json")));
  EXPECT_EQ(settings_file_text(populated()), velk::test::read_file(golden("populated.json")));
}

TEST(SettingsWriter, RoundTripGivesAnEqualRecord) {
  for (const Settings& s : {Settings{}, populated()}) {
    auto back = settings_from_json(settings_file_text(s));
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(*back, s);
  }
}

TEST(SettingsReader, MissingKeysTakeTheirMissingValues) {
  auto s = settings_from_json("{}");
  ASSERT_TRUE(s.ok());
  Settings expected;
  // An absent queue_mode must read as empty, whatever a default record holds; the other fields
  // must match the defaults.
  expected.queue_mode = "";
  EXPECT_EQ(*s, expected);
}

TEST(SettingsReader, StrictnessTable) {
  struct Case {
    const char* json;
    bool parses;
  } cases[] = {
      {R"({"ntfy_topic":null})", false},
      {R"({"ntfy_topic":5})", false},
      {R"({"card_log":1})", false},
      {R"({"verified_offloads":-1})", false},
      {R"({"verified_offloads":1.0})", false},
      {R"({"verified_offloads":1e3})", false},
      {R"({"verified_offloads":18446744073709551615})", true},
      {R"({"verified_offloads":18446744073709551616})", false},
      {R"({"clients":"a"})", false},
      {R"({"clients":["a",1]})", false},
      {R"({"theme":"dark","theme":"light"})", false},
      {R"({"hidden_drives":[{"key":"a","label":"b","key":"c"}]})", false},
      {R"({"future_key":null,"nested":{"x":[1,{"y":2}]}})", true},
      {R"({"future_key":{"a":1,"a":2}})", false},
      {R"({"hidden_drives":[{"key":"vol:1","label":"A","extra":true}]})", true},
      {R"({"hidden_drives":[{"key":"vol:1"}]})", false},
      {R"({"hidden_drives":["vol:1"]})", false},
      {R"({"custom_layouts":[{"name":"Doc"}]})", false},
      {R"({"wrapped_cards":[{"label":"A","size_bytes":1,"content":"x","wrapped_at":2}]})", true},
      {R"({"wrapped_cards":[{"label":"A","size_bytes":1,"content":"x"}]})", false},
      {R"({"wrapped_cards":[{"label":"A","size_bytes":1,"content":"x","wrapped_at":2,"no_backup":null}]})", false},
      {"[]", false},
      {"", false},
      {"{} {}", false},
      {"{\"theme\":\"dark\"", false},
  };
  // Counts must be plain whole numbers: 1.0 and 1e3 are refused, and one past 18446744073709551615
  // is an error, not a wrap to 0. Unknown keys are skipped, yet a repeated key fails the whole
  // text even inside an unknown object. A wrapped card may omit no_backup but may not set it to
  // null.
  for (const auto& c : cases) {
    auto s = settings_from_json(c.json);
    EXPECT_EQ(s.ok(), c.parses) << c.json << (s.ok() ? "" : " -> " + s.error().message);
    if (!s.ok()) {
      EXPECT_FALSE(s.error().message.empty());
    }
  }
}

TEST(SettingsReader, WrappedCardWithoutNoBackupReadsFalse) {
  auto s = settings_from_json(R"({"wrapped_cards":[{"label":"A","size_bytes":7,"content":"FAT32","wrapped_at":9}]})");
  ASSERT_TRUE(s.ok());
  ASSERT_EQ(s->wrapped_cards.size(), 1u);
  EXPECT_EQ(s->wrapped_cards[0], (WrappedCard{"A", 7, "FAT32", 9, false}));
}

}  // namespace
}  // namespace offload_app::settings
