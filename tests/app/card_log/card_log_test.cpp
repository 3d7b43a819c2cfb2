/*
 * Tests the card log, from the text of a single line up to what a finished run records. Most tests
 * put a log into the data folder of a temporary home and clips of known size and modification time
 * on a scratch card, then compare what probe, skip_set or analyse make of the two. The volume
 * serial and today's date come from a fake Services value, so no real device or clock decides a
 * result. The record tests share a fixture whose journal and older log disagree about one path,
 * which makes the merge visible.
 */
#include "app/card_log/card_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "app/settings/settings_store.h"
#include "app/temp_home.h"
#include "common/time.h"
#include "engine/journal/journal.h"

namespace offload_app::card_log {
namespace {
namespace fs = std::filesystem;
using offload_core::clips::Contents;
using velk::test::read_file;
using velk::test::TempHome;
using velk::test::write_file;

// The fake services answer with this serial and write_data_log builds the log's path from it, so
// the log a test writes is the one looked up for the card.
constexpr std::uint64_t kSerial = 0xabcdef12;
const std::string kHashA = "0123456789abcdef0123456789abcdef";

// Noon unless told otherwise, which keeps a time well inside its day; the test about the day's
// edge passes 23 and 0.
std::int64_t at(int year, unsigned month, unsigned day, unsigned hour = 12) {
  return velk::unix_from_civil({year, month, day, hour, 0, 0});
}

// Passing nullopt plays a card without a volume serial. Today is fixed at 2026-02-01, the limit
// that the log dates in these tests are measured against.
Services fake_services(std::optional<std::uint64_t> serial = kSerial) {
  Services s;
  s.volume_serial = [serial](const fs::path&) { return serial; };
  s.now_secs = [] { return at(2026, 2, 1); };
  return s;
}

// A failed ASSERT leaves only this helper: the failure is recorded, but the calling test goes on.
void set_mtime(const fs::path& p, std::int64_t secs) {
  struct timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// A card of `count` clips, each 100 + i bytes, modified on 2026-01-10, and
// the matching log lines dated 2026-01-10 for `logged` clips.
struct Card {
  velk::test::ScratchDir dir;
  fs::path root() const { return dir.path(); }
  // clip(0) is C1000.MP4 and clip(20) is C1020.MP4.
  std::string clip(int i) const { return "DCIM/100MEDIA/C" + std::to_string(1000 + i) + ".MP4"; }
  void add_clip(int i, std::uint64_t size, std::int64_t mtime) {
    write_file(root() / clip(i), std::string(size, 'x'));
    set_mtime(root() / clip(i), mtime);
  }
};

// Entry i holds the size 100 + i as text, so it matches a clip only when the test gives that clip
// the same size.
Log log_of(const Card& card, int count, const std::string& date = "2026-01-10", const std::string& dest = "RAID") {
  Log log;
  for (int i = 0; i < count; ++i) log[card.clip(i)] = Entry{kHashA, std::to_string(100 + i), date, dest};
  return log;
}

void write_data_log(const TempHome& home, const Log& log) {
  write_file(data_log_path(home.data(), kSerial), log_text(log));
}

// The destination takes everything after the fourth TAB, so a further TAB stays in it, while a CR
// at the very end is dropped. It may be empty, but its TAB must be there. The size may start with
// a plus sign; a minus sign or a letter in it loses the line.
TEST(CardLogText, ParseTable) {
  const std::string h = kHashA;
  struct Case {
    std::string line;
    bool kept;
    std::string dest;
  } cases[] = {
      {h + "\t5\tA.MP4\t2026-01-10\tRAID", true, "RAID"},
      {h + "\t5\tA.MP4\t2026-01-10\tRAID\textra", true, "RAID\textra"},
      {h + "\t5\tA.MP4\t2026-01-10\tRAID\r", true, "RAID"},
      {h + "\t+5\tA.MP4\t2026-01-10\t", true, ""},
      {h + "\t5\tA.MP4\t2026-01-10", false, ""},
      {"# " + h + "\t5\tA.MP4\t2026-01-10\tRAID", false, ""},
      {"   ", false, ""},
      {"0123\t5\tA.MP4\t2026-01-10\tRAID", false, ""},
      {h + "\t5k\tA.MP4\t2026-01-10\tRAID", false, ""},
      {h + "\t-5\tA.MP4\t2026-01-10\tRAID", false, ""},
      {h + "\t5\tA.MP4\t10.01.2026\tRAID", false, ""},
      {h + "\t5\tA.MP4\t2026-02-02\tRAID", false, ""},  // after today
      {h + "\t5\tA.MP4\t2026-02-01\tRAID", true, "RAID"},
  };
  for (const auto& c : cases) {
    Log log;
    parse_into(c.line + "\n", log, "2026-02-01");
    EXPECT_EQ(log.size(), c.kept ? 1u : 0u) << c.line;
    // The second check keeps begin() from being read on an empty log when the expectation above
    // has failed.
    if (c.kept && !log.empty()) {
      EXPECT_EQ(log.begin()->second.dest, c.dest) << c.line;
    }
  }
  Log log;
  // The second line carries the older date and still wins: within one text the order of the lines
  // decides, not the date.
  parse_into(h + "\t1\tA\t2026-01-01\tX\n" + h + "\t2\tA\t2025-01-01\tY", log, "2026-02-01");
  EXPECT_EQ(log["A"].bytes, "2");  // a later line replaces, a last line without LF counts
}

TEST(CardLogText, OnCardHeaderIs317Bytes) { EXPECT_EQ(kOnCardHeader.size(), 317u); }

// Ten files are logged and five are present, exactly half, which is enough. Their sizes, 100 to
// 104, add up to 510 bytes. Clip 20 is not in the log, so it is the one new file, of 7 bytes.
TEST(CardLogAnalyse, HalfTheLoggedFilesPresentIsRecognised) {
  TempHome home;
  Card card;
  write_data_log(home, log_of(card, 10));
  for (int i = 0; i < 5; ++i) card.add_clip(i, 100 + i, at(2026, 1, 10));
  card.add_clip(20, 7, at(2026, 1, 12));  // a new clip
  auto p = probe(card.root(), Contents::Full, fake_services());
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(*p, (FilterProbe{true, 5, 100 + 101 + 102 + 103 + 104, 1, 7, "2026-01-10", "RAID"}));
  auto skip = skip_set(card.root(), Contents::Full, fake_services());
  // Five known clips plus the name of the on-card log, which is in the set although this card has
  // no such file.
  EXPECT_EQ(skip.size(), 6u);
  EXPECT_TRUE(skip.contains(".velk-offload-log"));
  EXPECT_TRUE(skip.contains(card.clip(4)));
  EXPECT_FALSE(skip.contains(card.clip(20)));

  // Now 4 of 10 are present, less than half. The probe still answers with its count, but the card
  // is not recognised and the skip set is empty.
  fs::remove(card.root() / card.clip(4));
  p = probe(card.root(), Contents::Full, fake_services());
  ASSERT_TRUE(p.has_value());
  EXPECT_FALSE(p->recognised);
  EXPECT_EQ(p->known_files, 4u);
  EXPECT_TRUE(skip_set(card.root(), Contents::Full, fake_services()).empty());
}

// A file is known when its size equals the logged one and it was modified no later than the logged
// day. The entry says 100 bytes on 2026-01-10, so 23:00 of that day still passes and midnight of
// the 11th does not.
TEST(CardLogAnalyse, SizeAndDayDecideWhetherAFileIsKnown) {
  struct Case {
    const char* name;
    std::uint64_t size;
    std::int64_t mtime;
    bool known;
  } cases[] = {
      {"unchanged", 100, at(2026, 1, 9), true},
      {"modified later on the logged day", 100, at(2026, 1, 10, 23), true},
      {"modified on the next day", 100, at(2026, 1, 11, 0), false},
      {"one byte larger", 101, at(2026, 1, 9), false},
      {"one byte smaller", 99, at(2026, 1, 9), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Home and card are built anew for each case, so nothing is left over from the case before.
    TempHome home;
    Card card;
    write_data_log(home, log_of(card, 1));
    card.add_clip(0, c.size, c.mtime);
    auto p = probe(card.root(), Contents::Full, fake_services());
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->known_files, c.known ? 1u : 0u);
    EXPECT_EQ(p->new_files, c.known ? 0u : 1u);
  }
}

TEST(CardLogAnalyse, OnCardLogMergesByDateAndIsNeverCounted) {
  TempHome home;
  Card card;
  card.add_clip(0, 100, at(2026, 1, 9));
  card.add_clip(1, 101, at(2026, 1, 9));
  write_data_log(home, log_of(card, 2, "2026-01-10", "RAID"));
  Log on_card = log_of(card, 1, "2026-01-10", "Shuttle");  // same date: data folder wins
  on_card[card.clip(1)] = Entry{kHashA, "101", "2026-01-12", "Tape"};  // later date wins
  write_file(card.root() / ".velk-offload-log", std::string(kOnCardHeader) + log_text(on_card));
  auto p = probe(card.root(), Contents::Full, fake_services());
  ASSERT_TRUE(p.has_value());
  // Both clips are known, 100 + 101 = 201 bytes. The date and destination are those of the later
  // entry, clip 1's from the card.
  EXPECT_EQ(*p, (FilterProbe{true, 2, 201, 0, 0, "2026-01-12", "Tape"}));

  // Without a serial only the card's own log counts; it is not a card file.
  auto alone = probe(card.root(), Contents::Full, fake_services(std::nullopt));
  ASSERT_TRUE(alone.has_value());
  // The sum would be 3 if the log file itself were counted as new.
  EXPECT_EQ(alone->known_files + alone->new_files, 2u);
}

TEST(CardLogAnalyse, MediaOnlyCountsOnlyTheFilesItWouldCopy) {
  TempHome home;
  Card card;
  card.add_clip(0, 100, at(2026, 1, 9));
  // The note is logged with its true size of 5 bytes and is unchanged, so only the choice of
  // contents can leave it out. A media-only probe then counts it neither as known nor as new.
  write_file(card.root() / "MISC/notes.txt", "hello");
  set_mtime(card.root() / "MISC/notes.txt", at(2026, 1, 9));
  Log log = log_of(card, 1);
  log["MISC/notes.txt"] = Entry{kHashA, "5", "2026-01-10", "RAID"};
  write_data_log(home, log);
  auto full = probe(card.root(), Contents::Full, fake_services());
  auto media = probe(card.root(), Contents::MediaOnly, fake_services());
  ASSERT_TRUE(full && media);
  EXPECT_EQ(full->known_files, 2u);
  EXPECT_EQ(media->known_files, 1u);
  EXPECT_EQ(media->new_files, 0u);
}

TEST(CardLogAnalyse, NoLogGivesNoProbe) {
  TempHome home;
  Card card;
  card.add_clip(0, 100, at(2026, 1, 9));
  EXPECT_FALSE(probe(card.root(), Contents::Full, fake_services()).has_value());
  // Both logs exist from here on but hold no entry, which must give the same answer as no log at
  // all.
  write_data_log(home, {});
  write_file(card.root() / ".velk-offload-log", std::string(kOnCardHeader));
  EXPECT_FALSE(probe(card.root(), Contents::Full, fake_services()).has_value());
  EXPECT_TRUE(skip_set(card.root(), Contents::Full, fake_services()).empty());
}

TEST(CardLogAnalyse, ForgedOnCardEntriesDoNotHideFootage) {
  TempHome home;
  Card card;
  card.add_clip(0, 100, at(2026, 1, 20));
  // Dated in the future, so that any later change would still look known.
  write_file(card.root() / ".velk-offload-log", log_text(log_of(card, 1, "2099-12-31")));
  EXPECT_FALSE(probe(card.root(), Contents::Full, fake_services()).has_value());
  // A link in the log's place is not read.
  velk::test::ScratchDir outside;
  // This entry would match if it were read: 100 bytes, modified on the 20th, logged on the 25th
  // and not after today. A missing probe therefore comes from the link and not from the entry.
  write_file(outside / "log", log_text(log_of(card, 1, "2026-01-25")));
  fs::remove(card.root() / ".velk-offload-log");
  fs::create_symlink(outside / "log", card.root() / ".velk-offload-log");
  EXPECT_FALSE(probe(card.root(), Contents::Full, fake_services()).has_value());
}

class CardLogRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    card.add_clip(0, 100, at(2026, 1, 9));
    // The journal lies beside the card folder, so it is not one of the card's files, and TearDown
    // has to remove it.
    journal = card.root().parent_path() / (card.root().filename().string() + "-journal.tsv");
    // Two usable records, one with an m= field and one without, then a record with a blank path
    // and a line without fields. The last two must leave no entry in the log.
    write_file(journal, kHashA + "\t100\t" + card.clip(0) + "\tm=1767960000000\n" + kHashA + "\t7\tB.WAV\n" +
                            kHashA + "\t9\t  \n" + "short line\n");
    // An older record of B.WAV with a later date is replaced; other paths stay.
    Log old;
    old["B.WAV"] = Entry{kHashA, "1", "2026-01-31", "Old"};
    old["GONE.MP4"] = Entry{kHashA, "5", "2026-01-02", "Old"};
    write_data_log(home, old);
  }
  void TearDown() override { fs::remove(journal); }

  void set_card_log(bool on) {
    settings::Settings s;
    s.card_log = on;
    ASSERT_TRUE(settings::save(s).ok());
  }

  TempHome home;
  Card card;
  fs::path journal;
};

TEST_F(CardLogRecord, WritesTheMergedDataFolderLog) {
  // The expected text is in path order. The TAB in the destination is written as a backslash and a
  // t, so it cannot pass for a field separator, and both files of the journal get the fake date of
  // today.
  record(card.root(), journal, "RAID\tA", fake_services());
  EXPECT_EQ(read_file(data_log_path(home.data(), kSerial)),
            kHashA + "\t7\tB.WAV\t2026-02-01\tRAID\\tA\n" + kHashA + "\t100\t" + card.clip(0) +
                "\t2026-02-01\tRAID\\tA\n" + kHashA + "\t5\tGONE.MP4\t2026-01-02\tOld\n");
  EXPECT_FALSE(fs::exists(card.root() / ".velk-offload-log"));  // setting off
}

// Names as the run records them, line breaks and TABs included, keep to
// their lines in the log and read back as the card's files: one that spells
// a second record forges nothing.
TEST_F(CardLogRecord, NamesWithLineBreaksOrTabsKeepToTheirLines) {
  const std::vector<std::string> names = {"DCIM/100MEDIA/tab\tname.MP4", "clip\n" + kHashA + "\t5\tforged.MP4",
                                          "DCIM/100MEDIA/car\rriage.MP4", "DCIM/back\\slash.MP4"};
  const fs::path recorded = journal.string() + ".escaped";
  // No file exists at this path yet; loading it still succeeds and mark adds to it. The names thus
  // reach the file through the journal's own writer and not in a form the test made up.
  auto written = offload_core::journal::Journal::load(recorded);
  ASSERT_TRUE(written.ok());
  for (const auto& name : names) {
    write_file(card.root() / name, std::string(10, 'n'));
    set_mtime(card.root() / name, at(2026, 1, 9));
    ASSERT_TRUE(written->mark(name, 7, 10, std::nullopt).ok());
  }
  record(card.root(), recorded, "RAID\nB", fake_services());
  fs::remove(recorded);

  const std::string text = read_file(data_log_path(home.data(), kSerial));
  Log log;
  parse_into(text, log, std::nullopt);
  // One line break for each entry: a raw one left in a name or in the destination would make the
  // count larger than the map.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<std::ptrdiff_t>(log.size())) << text;
  EXPECT_FALSE(log.contains("forged.MP4")) << text;
  for (const auto& name : names) {
    ASSERT_TRUE(log.contains(name)) << text;
    EXPECT_EQ(log[name].dest, "RAID\nB");
  }
  auto known = analyse(card.root(), Contents::Full, fake_services());
  ASSERT_TRUE(known.has_value());
  for (const auto& name : names) EXPECT_TRUE(known->known.contains(name)) << name;
}

TEST_F(CardLogRecord, OnCardCopyOnlyWhenSwitchedOnAndSettingsReadCleanly) {
  set_card_log(true);
  record(card.root(), journal, "RAID", fake_services());
  std::string data_log = read_file(data_log_path(home.data(), kSerial));
  // After its header, the copy on the card equals the data folder's log byte for byte.
  EXPECT_EQ(read_file(card.root() / ".velk-offload-log"), std::string(kOnCardHeader) + data_log);

  fs::remove(card.root() / ".velk-offload-log");
  // The byte 0xff is not valid UTF-8. The text still says that card_log is on, but a file that
  // fails to read must not switch the copy on.
  write_file(home.data() / "settings.json", "{\"card_log\":true,\"theme\":\"\xff\"}");  // unreadable
  record(card.root(), journal, "RAID", fake_services());
  EXPECT_FALSE(fs::exists(card.root() / ".velk-offload-log"));
}

TEST_F(CardLogRecord, ALinkNamedLikeTheOnCardLogIsNotFollowed) {
  set_card_log(true);
  velk::test::ScratchDir outside;
  write_file(outside / "victim", "untouched");
  fs::create_symlink(outside / "victim", card.root() / ".velk-offload-log");
  record(card.root(), journal, "RAID", fake_services());
  EXPECT_EQ(read_file(outside / "victim"), "untouched");
  // symlink_status does not follow links, so this holds only when the link itself has given way to
  // a real file.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(card.root() / ".velk-offload-log")));
}

TEST_F(CardLogRecord, OwnEntriesDatedAfterTodaySurviveAClockSetBack) {
  // Recorded while the clock ran a month ahead; today is 2026-02-01.
  Log ahead = log_of(card, 1, "2026-03-01", "Ahead");
  ahead["GONE.MP4"] = Entry{kHashA, "5", "2026-03-02", "Ahead"};
  write_data_log(home, ahead);
  // Dates after today are refused in the card's own log, as the test with forged entries shows,
  // but they count in the data folder's. One of the two logged files is on the card, hence one
  // known file.
  auto p = probe(card.root(), Contents::Full, fake_services());
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->known_files, 1u);
  EXPECT_EQ(p->last_date, "2026-03-01");

  record(card.root(), journal, "RAID", fake_services());
  Log after;
  // With nullopt for today no line is refused for its date. With the usual limit the entry of
  // 2026-03-02 would be dropped here, and the test could not see that it was kept.
  parse_into(read_file(data_log_path(home.data(), kSerial)), after, std::nullopt);
  EXPECT_EQ(after["GONE.MP4"], ahead["GONE.MP4"]);  // not named by the journal: kept
  EXPECT_EQ(after[card.clip(0)].date, "2026-02-01");  // named: recorded anew
}

TEST_F(CardLogRecord, CardWithoutSerialOrJournalIsNotRecorded) {
  fs::path log = data_log_path(home.data(), kSerial);
  std::string before = read_file(log);
  // The first call has no serial to find the log by, the second names a journal that does not
  // exist; either way the log must keep its text.
  record(card.root(), journal, "RAID", fake_services(std::nullopt));
  record(card.root(), journal.string() + ".missing", "RAID", fake_services());
  EXPECT_EQ(read_file(log), before);
}

}  // namespace
}  // namespace offload_app::card_log
