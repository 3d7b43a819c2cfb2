/*
 * Exercises the run history, a text file with one JSON object per line, through its write, read,
 * trim and clear calls. Records are appended to history.jsonl in the temporary data folder, and
 * reading returns them newest first, so many tests compare the raw file in one order and the
 * parsed entries in the other. Several tests write the file by hand to plant damaged lines that
 * recording would not produce. A TempHome has to exist before the first record, because the
 * history finds its folder through the environment.
 */
#include "app/history/history.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

#include "app/temp_home.h"
#include "common/text.h"
#include "common/time.h"

namespace offload_app::history {
namespace {

using velk::test::read_file;
using velk::test::TempHome;
using velk::test::write_file;

// Only the card and the file count vary, so tests use these two to tell records apart.
Entry entry(std::string card, std::uint64_t files = 3) {
  Entry e;
  e.at = "2026-02-03 09:05";
  e.card = std::move(card);
  e.camera = "FX6";
  e.source = "/media/op/A001";
  e.safety = "verified";
  e.files = files;
  e.bytes = 1 << 20;
  e.verified = 2;
  e.destinations = 2;
  e.folders = {"Client/2026-02-03_Doc/FX6 A/A001"};
  e.contents = "full";
  e.seconds = 42;
  return e;
}

// A newline at the end of the text adds no empty last element, so the size equals the number of
// records.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(History, LineIsCompactJsonWithEveryKeyInOrder) {
  TempHome home;
  record(entry("A001"));
  EXPECT_EQ(read_file(home.data() / "history.jsonl"),
            "{\"at\":\"2026-02-03 09:05\",\"card\":\"A001\",\"camera\":\"FX6\",\"source\":\"/media/op/A001\","
            "\"safety\":\"verified\",\"files\":3,\"bytes\":1048576,\"verified\":2,\"destinations\":2,"
            "\"folders\":[\"Client/2026-02-03_Doc/FX6 A/A001\"],\"contents\":\"full\",\"seconds\":42}\n");
  EXPECT_EQ(read(0), std::vector<Entry>{entry("A001")});
}

TEST(History, TrimKeepsTheNewest2000AndReadsNewestFirst) {
  TempHome home;
  // This makes 2001 records with file counts 0 to 2000, one more than the limit, so the record
  // with count 0 has to go.
  for (std::uint64_t i = 0; i <= 2000; ++i) record(entry("C", i));
  auto lines = lines_of(read_file(home.data() / "history.jsonl"));
  ASSERT_EQ(lines.size(), 2000u);
  auto all = read(0);
  ASSERT_EQ(all.size(), 2000u);
  EXPECT_EQ(all.front().files, 2000u);
  EXPECT_EQ(all.back().files, 1u);  // the first record fell out
  auto three = read(3);
  ASSERT_EQ(three.size(), 3u);
  // The three newest are 2000, 1999 and 1998, in that order.
  EXPECT_EQ(three[2].files, 1998u);
  // No temporary file may stay beside the history once trimming is done.
  EXPECT_FALSE(std::filesystem::exists(home.data() / "history.jsonl.tmp"));
}

std::string json_line(const Entry& e) { return entry_to_json(e).dump() + "\n"; }

TEST(History, UnparsableLinesAreSkippedAndOptionalKeysDefault) {
  TempHome home;
  // From the top: A, a line that is not JSON, B, a line holding only a carriage return, C with an
  // unknown key and a CRLF ending, one without a card, and E without a final newline. E's verified
  // count is 2^32, one past the 32-bit range, and costs the whole entry instead of wrapping to 0.
  // What remains reads back as C, B, A.
  write_file(home.data() / "history.jsonl",
             json_line(entry("A")) + "not json\n" + json_line(entry("B")) + "\r\n" +
                 R"({"at":"x","card":"C","safety":"single","files":1,"bytes":2,"verified":1,"destinations":1,"extra":[]})" "\r\n" +
                 R"({"at":"x","safety":"single","files":1,"bytes":2,"verified":1,"destinations":1})" "\n" +
                 R"({"at":"x","card":"E","safety":"single","files":1,"bytes":2,"verified":4294967296,"destinations":1})");
  auto got = read(0);
  ASSERT_EQ(got.size(), 3u);
  Entry minimal;
  minimal.at = "x";
  minimal.card = "C";
  minimal.safety = "single";
  minimal.files = 1;
  minimal.bytes = 2;
  minimal.verified = 1;
  minimal.destinations = 1;
  EXPECT_EQ(got[0], minimal);
  EXPECT_EQ(got[1].card, "B");
  EXPECT_EQ(got[2].card, "A");
}

TEST(History, DamagedLinesCostOnlyThemselvesInTheTrimAndTheRead) {
  TempHome home;
  std::string text = json_line(entry("first"));
  // One first, 1995 fillers, two damaged lines and one after make 1999. Recording new1 reaches
  // 2000 without loss, and new2 makes 2001, so only first is trimmed.
  for (int i = 0; i < 1995; ++i) text += json_line(entry("filler"));
  text += "not json\n\xff\xfe damaged\n" + json_line(entry("after"));
  write_file(home.data() / "history.jsonl", text);  // 1999 lines
  record(entry("new1"));
  record(entry("new2"));
  auto lines = lines_of(read_file(home.data() / "history.jsonl"));
  ASSERT_EQ(lines.size(), 2000u);
  // The helper's line ends in a newline that splitting removed, hence the cut to the same length.
  EXPECT_EQ(lines[0], json_line(entry("filler")).substr(0, lines[0].size()));
  EXPECT_EQ(lines[1995], "not json");
  EXPECT_EQ(lines[1996], "\xff\xfe damaged");
  EXPECT_EQ(lines[1997] + "\n", json_line(entry("after")));
  EXPECT_EQ(lines[1999] + "\n", json_line(entry("new2")));
  // The read skips the damaged lines and goes on to the newer runs.
  auto got = read(0);
  // The 2000 lines kept include the two damaged ones, which leaves 1998 entries.
  ASSERT_EQ(got.size(), 1998u);
  EXPECT_EQ(got[0].card, "new2");
  EXPECT_EQ(got[1].card, "new1");
  EXPECT_EQ(got[2].card, "after");
  EXPECT_EQ(got[3].card, "filler");
}

TEST(History, ConcurrentRecordsGiveWholeLines) {
  TempHome home;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      // Eight threads with 25 records each give 200 lines, well below the trim limit, so a missing
      // line would be a lost write.
      for (int i = 0; i < 25; ++i) record(entry("T" + std::to_string(t), static_cast<std::uint64_t>(i)));
    });
  }
  for (auto& th : threads) th.join();
  auto lines = lines_of(read_file(home.data() / "history.jsonl"));
  ASSERT_EQ(lines.size(), 200u);
  for (const auto& line : lines) EXPECT_TRUE(entry_from_json(line).has_value()) << line;
}

TEST(History, ClearRemovesTheFileAndReportsOtherFailures) {
  TempHome home;
  EXPECT_TRUE(clear().ok());  // no file yet
  record(entry("A"));
  EXPECT_TRUE(clear().ok());
  EXPECT_TRUE(read(0).empty());
  // Writing a file below history.jsonl turns that path into a folder with content, which cannot be
  // removed as a file.
  write_file(home.data() / "history.jsonl" / "inside", "x");  // a folder in its place
  velk::Status st = clear();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message.rfind("could not clear the history: ", 0), 0u) << st.error().message;
}

TEST(History, WithoutADataFolderNothingIsStored) {
  // With both variables unset there is no base for a data folder; recording, reading and clearing
  // then do nothing and report no failure.
  velk::test::EnvVar home("HOME"), local("LOCALAPPDATA");
  home.unset();
  local.unset();
  EXPECT_FALSE(path().has_value());
  record(entry("A"));
  EXPECT_TRUE(read(0).empty());
  EXPECT_TRUE(clear().ok());
}

TEST(History, StampDropsSeconds) {
  EXPECT_EQ(stamp_at(velk::unix_from_civil({2026, 2, 3, 9, 5, 59})), "2026-02-03 09:05");
  // One second before the epoch has to round down to the previous minute, not towards zero.
  EXPECT_EQ(stamp_at(-1), "1969-12-31 23:59");
  EXPECT_EQ(now_stamp().size(), 16u);
}

}  // namespace
}  // namespace offload_app::history
