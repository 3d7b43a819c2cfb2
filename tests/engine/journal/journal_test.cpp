/*
 * Pins down a journal kept as a text file with one record per line: a hex hash, a decimal size, a
 * name and an optional modification time in milliseconds, split by TABs. Loading fills two maps,
 * entries and times, where a later line for a name replaces an earlier one. mark() appends a line
 * and leaves the maps alone when the append fails, and still_matches() holds a file on disk
 * against what was recorded. Tests that touch the disk use real files in a scratch folder of their
 * own, so links, renames and timestamps behave as they do in use.
 */
#include "engine/journal/journal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/support/scratch.h"

namespace offload_core::journal {
namespace {

using velk::test::read_file;
using velk::test::ScratchDir;
using velk::test::write_file;

// The same 128-bit value twice: as the 32 hex digits a journal line holds, and as the two 64-bit
// halves the parser must build from them.
const std::string kHash = "0123456789abcdef0123456789abcdef";
const velk::Hash128 kHashValue = velk::make_hash128(0x0123456789abcdefULL, 0x0123456789abcdefULL);

// The time is split off only when everything after the last TAB and "m=" is a number that fits 64
// bits; otherwise the whole text stays the name. So 18446744073709551615 (2^64 - 1) is a time,
// while one more overflows and remains part of the name. A leading plus is accepted, but not
// without a digit after it.
TEST(SplitRelMtime, LastTabMWithDigitsIsTheTime) {
  struct Case {
    std::string rest;
    std::string name;
    std::optional<std::uint64_t> ms;
  } cases[] = {
      {"DCIM/A.JPG\tm=1700000000123", "DCIM/A.JPG", 1700000000123ULL},
      {"DCIM/A.JPG", "DCIM/A.JPG", std::nullopt},
      {"odd\tm=12 name\tm=42", "odd\tm=12 name", 42},
      {"odd\tm=12\tm=42", "odd\tm=12", 42},
      {"A.MOV\tm=", "A.MOV\tm=", std::nullopt},
      {"A.MOV\tm=+", "A.MOV\tm=+", std::nullopt},
      {"A.MOV\tm=+7", "A.MOV", 7},
      {"A.MOV\tm=7x", "A.MOV\tm=7x", std::nullopt},
      {"A.MOV\tm=18446744073709551615", "A.MOV", 18446744073709551615ULL},
      {"A.MOV\tm=18446744073709551616", "A.MOV\tm=18446744073709551616", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_rel_mtime(c.rest), (RelMtime{c.name, c.ms})) << c.rest;
  }
}

// One line per case, loaded from a file of its own.
TEST(JournalLoad, LineTable) {
  // The hash is judged by value, not by digit count: "ff" loads as 0xff, and 33 digits load when
  // the extra one is a leading 0, but a leading 1 needs a 129th bit and the line is dropped. A
  // carriage return before the line break is not part of the name, and a name ending in a lone
  // 0xC3, the first half of a two-byte UTF-8 character, is refused.
  struct Case {
    std::string line;
    bool loads;
    std::string name;
    velk::Hash128 hash;
    std::uint64_t size;
    std::optional<std::uint64_t> ms;
  } cases[] = {
      {kHash + "\t1024\tDCIM/100CANON/IMG_0001.CR3\tm=1700000000123\n", true, "DCIM/100CANON/IMG_0001.CR3",
       kHashValue, 1024, 1700000000123ULL},
      {kHash + "\t1024\tDCIM/100CANON/IMG_0001.CR3\n", true, "DCIM/100CANON/IMG_0001.CR3", kHashValue, 1024,
       std::nullopt},
      {kHash + "\t1024\tA\tm=5 B\tm=9\n", true, "A\tm=5 B", kHashValue, 1024, 9},
      {kHash + "\t1024\tA.MOV\tm=\n", true, "A.MOV\tm=", kHashValue, 1024, std::nullopt},
      {kHash + "\t1024\tA.MOV\r\n", true, "A.MOV", kHashValue, 1024, std::nullopt},
      {"+" + kHash + "\t+12\tA.MOV\n", true, "A.MOV", kHashValue, 12, std::nullopt},
      {"0" + kHash + "\t12\tA.MOV\n", true, "A.MOV", kHashValue, 12, std::nullopt},
      {"1" + kHash + "\t12\tA.MOV\n", false, "A.MOV", 0, 0, std::nullopt},
      {"ff\t12\tA.MOV\n", true, "A.MOV", 0xff, 12, std::nullopt},
      {"+\t12\tA.MOV\n", false, "A.MOV", 0, 0, std::nullopt},
      {"\t12\tA.MOV\n", false, "A.MOV", 0, 0, std::nullopt},
      {kHash + "g\t12\tA.MOV\n", false, "A.MOV", 0, 0, std::nullopt},
      {kHash + "\t-12\tA.MOV\n", false, "A.MOV", 0, 0, std::nullopt},
      {kHash + "\t18446744073709551616\tA.MOV\n", false, "A.MOV", 0, 0, std::nullopt},
      {kHash + "\t12\n", false, "", 0, 0, std::nullopt},
      {kHash + "\t12\tA\xC3\n", false, "A\xC3", 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    write_file(dir / "j.tsv", c.line);
    auto j = Journal::load(dir / "j.tsv");
    // A line that cannot be parsed is skipped, not reported: the load itself succeeds even when
    // its only line is bad.
    ASSERT_TRUE(j.ok()) << c.line;
    auto got = j->get(c.name);
    if (!c.loads) {
      EXPECT_TRUE(j->entries().empty()) << c.line;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.line;
    EXPECT_EQ(*got, (JournalEntry{c.hash, c.size})) << c.line;
    auto mt = j->mtimes().find(c.name);
    // Times live in a map of their own, so a record without one shows as a missing key, not as a
    // time of 0.
    EXPECT_EQ(mt == j->mtimes().end() ? std::nullopt : std::optional<std::uint64_t>(mt->second), c.ms) << c.line;
  }
}

TEST(JournalLoad, LastLineWinsAndDropsAnEarlierTime) {
  ScratchDir dir;
  // The second line has no time. If loading only replaced the entry, the 5 from the first line
  // would survive and be paired with a size and hash it never belonged to.
  write_file(dir / "j.tsv", kHash + "\t10\tA.MOV\tm=5\n" + std::string(32, 'f') + "\t11\tA.MOV\n");
  auto j = Journal::load(dir / "j.tsv");
  ASSERT_TRUE(j.ok());
  EXPECT_EQ(j->get("A.MOV")->size, 11u);
  // All 128 bits set, which is what 32 digits of "f" spell.
  EXPECT_EQ(j->get("A.MOV")->hash, ~velk::Hash128{0});
  EXPECT_TRUE(j->mtimes().empty());
}

TEST(JournalLoad, MissingFileIsEmptyUnreadableFileIsAnError) {
  ScratchDir dir;
  // Nothing on disk yet counts as an empty journal, so a first run needs no special case; the path
  // is still kept for later marks.
  auto missing = Journal::load(dir / "none.tsv");
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->entries().empty());
  EXPECT_EQ(missing->path(), dir / "none.tsv");

  std::filesystem::create_directory(dir / "folder.tsv");  // opens, but cannot be read
  EXPECT_FALSE(Journal::load(dir / "folder.tsv").ok());
}

// A line cut inside a multi-byte name costs that line only, never the journal.
TEST(JournalLoad, InvalidUtf8LineCostsOnlyThatLine) {
  ScratchDir dir;
  // The bytes E2 82 begin a three-byte character whose last byte is gone. The line break after
  // them still ends the record, so C.MOV on the next line is read normally.
  write_file(dir / "j.tsv", kHash + "\t1\tA.MOV\n" + kHash + "\t2\tB\xE2\x82\n" + kHash + "\t3\tC.MOV\n");
  auto j = Journal::load(dir / "j.tsv");
  ASSERT_TRUE(j.ok());
  EXPECT_EQ(j->entries().size(), 2u);
  EXPECT_TRUE(j->get("A.MOV"));
  EXPECT_TRUE(j->get("C.MOV"));
}

TEST(JournalMark, AppendsAfterACutOffLineOnALineOfItsOwn) {
  ScratchDir dir;
  // The last line has no line break, as after a write that was interrupted. Appending straight
  // after it would run the new record into "B.M" and lose both.
  write_file(dir / "j.tsv", kHash + "\t1\tA.MOV\n" + kHash + "\t2\tB.M");
  auto j = Journal::load(dir / "j.tsv");
  ASSERT_TRUE(j.ok());
  ASSERT_TRUE(j->mark("C.MOV", kHashValue, 3, 77).ok());
  // The old bytes stay as they were; mark() only adds the missing line break before its own
  // record.
  EXPECT_EQ(read_file(dir / "j.tsv"),
            kHash + "\t1\tA.MOV\n" + kHash + "\t2\tB.M\n" + kHash + "\t3\tC.MOV\tm=77\n");
  auto again = Journal::load(dir / "j.tsv");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->get("C.MOV"), (JournalEntry{kHashValue, 3}));
  EXPECT_EQ(again->mtimes().at("C.MOV"), 77u);
}

TEST(JournalMark, UpdatesMapsAndFailsWithoutChangingThem) {
  ScratchDir dir;
  auto j = Journal::load(dir / "j.tsv");
  ASSERT_TRUE(j.ok());
  ASSERT_TRUE(j->mark("A.MOV", 1, 10, 5).ok());
  // Marking without a time must also clear the 5 recorded just before, the same rule loading
  // follows for repeated names.
  ASSERT_TRUE(j->mark("A.MOV", 2, 11, std::nullopt).ok());
  EXPECT_EQ(j->get("A.MOV"), (JournalEntry{2, 11}));
  EXPECT_TRUE(j->mtimes().empty());
  // The file is only appended to, so both records remain and the later one wins at the next load.
  // Hashes are padded to 32 digits.
  EXPECT_EQ(read_file(dir / "j.tsv"), "00000000000000000000000000000001\t10\tA.MOV\tm=5\n"
                                      "00000000000000000000000000000002\t11\tA.MOV\n");

  // A missing folder looks like a missing file at load, so the failure first shows at mark(),
  // which does not create the folder. The entry must then stay out of the map, or the run would
  // believe in a record that is not on disk.
  auto gone = Journal::load(dir / "no-such-folder" / "j.tsv");
  ASSERT_TRUE(gone.ok());
  EXPECT_FALSE(gone->mark("B.MOV", 1, 1, std::nullopt).ok());
  EXPECT_TRUE(gone->entries().empty());
}

// A journal planted as a link (or a second name) to a file outside is
// neither read nor appended to, whether it is there at load or put in its
// place later.
TEST(JournalMark, NeverWritesThroughALinkOrASecondName) {
  ScratchDir dir;
  const std::string startup = "export PATH=/usr/bin\n";
  write_file(dir / "home/.profile", startup);
  // The plus turns each lambda into a plain function pointer. Without it the two would have
  // different types and could not share one list.
  const auto planted = {
      +[](const std::filesystem::path& target, const std::filesystem::path& at) {
        std::filesystem::create_symlink(target, at);
      },
      +[](const std::filesystem::path& target, const std::filesystem::path& at) {
        std::filesystem::create_hard_link(target, at);
      },
  };
  for (auto plant : planted) {
    const auto journal = dir / "j.tsv";
    // Removes only the journal's name: a symbolic link is not followed, and for a hard link
    // .profile remains as the other name. In the first round there is nothing to remove, which is
    // no error.
    std::filesystem::remove(journal);
    plant(dir / "home/.profile", journal);
    auto refused = Journal::load(journal);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "its journal is not a file of its own - a link or something else has its name");

    std::filesystem::remove(journal);
    // Second half: the load sees no file and succeeds, and the link appears only afterwards, so
    // mark() has to make the check again itself.
    auto j = Journal::load(journal);
    ASSERT_TRUE(j.ok());
    plant(dir / "home/.profile", journal);
    EXPECT_FALSE(j->mark("A.MOV", 1, 10, 5).ok());
    EXPECT_TRUE(j->entries().empty());
    EXPECT_EQ(read_file(dir / "home/.profile"), startup);
  }
}

// Between two records of a run the journal's name may come to hold something
// else: each record still goes where a record made on its own would go - a
// new journal where the old one went away, never the file moved away, never
// through a link or into a file with a second name.
TEST(JournalMark, EveryRecordGoesToTheFileAtTheJournalsName) {
  // The exact lines the two marks below write: hashes 1 and 2, no time.
  const std::string first = "00000000000000000000000000000001\t10\tA.MOV\n";
  const std::string second = "00000000000000000000000000000002\t11\tB.MOV\n";
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    void (*change)(const fs::path& journal, const fs::path& dir);
    bool recorded;
    // "first" and "second" stand for the two record lines above; a null pointer means that place
    // is not checked.
    const char* at_name;    // what the journal's name then holds, when a file
    const char* moved_away;  // what the file moved to "moved" holds, when there
  };
  const Case cases[] = {
      {"removed", [](const fs::path& j, const fs::path&) { fs::remove(j); }, true, "second", nullptr},
      {"moved away", [](const fs::path& j, const fs::path& d) { fs::rename(j, d / "moved"); }, true, "second",
       "first"},
      {"moved away, a link put in its place",
       [](const fs::path& j, const fs::path& d) {
         fs::rename(j, d / "moved");
         fs::create_symlink(d / "outside", j);
       },
       false, nullptr, "first"},
      {"given a second name", [](const fs::path& j, const fs::path& d) { fs::create_hard_link(j, d / "moved"); },
       false, "first", "first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    write_file(dir / "outside", "kept\n");
    const fs::path journal = dir / "j.tsv";
    auto j = Journal::load(journal);
    ASSERT_TRUE(j.ok());
    ASSERT_TRUE(j->mark("A.MOV", 1, 10, std::nullopt).ok());
    // Happens after one successful mark, so a journal that kept writing to the file it had already
    // used would put the second record in "moved".
    c.change(journal, dir.path());
    EXPECT_EQ(j->mark("B.MOV", 2, 11, std::nullopt).ok(), c.recorded);
    // The map must agree with the file: a refused record is not in memory either.
    EXPECT_EQ(j->get("B.MOV").has_value(), c.recorded);
    const auto text = [&](const char* which) { return std::string(which) == "first" ? first : second; };
    if (c.at_name) {
      EXPECT_EQ(read_file(journal), text(c.at_name));
    }
    if (c.moved_away) {
      EXPECT_EQ(read_file(dir / "moved"), text(c.moved_away));
    }
    // Would change if a record were written through the link, which points here in the third case.
    EXPECT_EQ(read_file(dir / "outside"), "kept\n");
  }
}

// A name holding a line break, a TAB (even one followed by "m=" and digits)
// or another control character is written escaped, one record per line, and
// loads back as the name it was; records written before names were escaped
// load as they were written.
TEST(JournalMark, EveryNameKeepsToItsLineAndLoadsBackAsItWas) {
  ScratchDir dir;
  // The explicit length keeps the NUL, which would otherwise end the string. The name with a real
  // backslash followed by "n" checks that backslashes are escaped too; if not, it would load back
  // with a line break in it.
  const std::vector<std::string> names = {"line\nfeed.JPG", "car\rriage.JPG", "tab\tm=12.JPG",
                                          "back\\slash\\n.JPG", std::string("nul\0", 4) + ".JPG",
                                          "esc\x1b[2J.JPG", "nel\xC2\x85 ls\xE2\x80\xA8.JPG"};
  auto j = Journal::load(dir / "j.tsv");
  ASSERT_TRUE(j.ok());
  // Size i and time 1000 + i differ for each name, so records swapped between names would be
  // noticed on loading.
  for (std::size_t i = 0; i < names.size(); ++i) ASSERT_TRUE(j->mark(names[i], kHashValue, i, 1000 + i).ok());
  const std::string text = read_file(dir / "j.tsv");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<std::ptrdiff_t>(names.size())) << text;
  // Looks for a backslash and the letter "n" as two characters, in the record of the first name,
  // hence the time 1000.
  EXPECT_NE(text.find("\tline\\nfeed.JPG\tm=1000\n"), std::string::npos) << text;

  write_file(dir / "j.tsv", text + kHash + "\t7\tDCIM/A.JPG\tm=9\n" + kHash + "\t8\told\\CLIP.JPG\n" + kHash +
                                "\t9\told\ttab.JPG\tm=3\n");
  auto again = Journal::load(dir / "j.tsv");
  ASSERT_TRUE(again.ok());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(again->get(names[i]), (JournalEntry{kHashValue, i})) << i;
    EXPECT_EQ(again->mtimes().at(names[i]), 1000 + i) << i;
  }
  EXPECT_EQ(again->get("DCIM/A.JPG"), (JournalEntry{kHashValue, 7}));
  EXPECT_EQ(again->get("old\\CLIP.JPG"), (JournalEntry{kHashValue, 8}));
  EXPECT_EQ(again->get("old\ttab.JPG"), (JournalEntry{kHashValue, 9}));
  EXPECT_EQ(again->entries().size(), names.size() + 3);
}

// Sets access and modification time alike. It returns void because ASSERT_EQ needs that; a failure
// leaves only this helper, and the calling test runs on.
void set_mtime(const std::filesystem::path& p, std::int64_t secs, long nanos) {
  struct timespec times[2] = {{secs, nanos}, {secs, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST(JournalStillMatches, SizeAndTwoMillisecondTolerance) {
  ScratchDir dir;
  const auto card_file = dir / "A.MOV";
  write_file(card_file, "12345");
  auto j = Journal::load(dir / "j.tsv");
  ASSERT_TRUE(j.ok());
  // Equals second 1700000000 exactly, so the nanoseconds set below are the whole difference from
  // the recorded time.
  const std::uint64_t recorded = 1700000000000ULL;  // ms
  ASSERT_TRUE(j->mark("A.MOV", 1, 5, recorded).ok());
  ASSERT_TRUE(j->mark("NOTIME.MOV", 1, 5, std::nullopt).ok());

  // The difference must stay below 2 ms: 1'999'999 ns still matches, 2'000'000 ns does not. The
  // checks after the loop show the same limit for earlier times.
  struct Case {
    long nanos_after;
    bool matches;
  } cases[] = {{0, true}, {999'999, true}, {1'000'000, true}, {1'999'999, true}, {2'000'000, false}};
  for (const auto& c : cases) {
    set_mtime(card_file, 1700000000, c.nanos_after);
    EXPECT_EQ(j->still_matches("A.MOV", card_file), c.matches) << c.nanos_after;
  }
  set_mtime(card_file, 1699999999, 999'000'000);  // 1 ms before
  EXPECT_TRUE(j->still_matches("A.MOV", card_file));
  set_mtime(card_file, 1699999999, 998'000'000);  // 2 ms before
  EXPECT_FALSE(j->still_matches("A.MOV", card_file));

  // Without a recorded time only the size counts.
  EXPECT_TRUE(j->still_matches("NOTIME.MOV", card_file));
  write_file(card_file, "123456");
  // Writing the file gave it a new time; setting it back leaves the sixth byte as the only
  // difference, so the size alone must cause the mismatch.
  set_mtime(card_file, 1700000000, 0);
  EXPECT_FALSE(j->still_matches("A.MOV", card_file));
  EXPECT_FALSE(j->still_matches("NOTIME.MOV", card_file));
  EXPECT_FALSE(j->still_matches("UNKNOWN.MOV", card_file));
  EXPECT_FALSE(j->still_matches("A.MOV", dir / "missing"));
  // A folder in place of the file is no match, just like a missing one.
  EXPECT_FALSE(j->still_matches("A.MOV", dir.path()));
}

TEST(MtimeMs, RoundsDownAndRefusesTimesBefore1970) {
  struct stat st {};
  // 1 s and 999'999'999 ns are 1999.999999 ms, which becomes 1999, not 2000.
  st.st_mtim = {1, 999'999'999};
  EXPECT_EQ(mtime_ms(st), 1999u);
  // The result is unsigned, so a negative time gives no value instead of wrapping round to a huge
  // one.
  st.st_mtim = {-1, 0};
  EXPECT_EQ(mtime_ms(st), std::nullopt);
}

}  // namespace
}  // namespace offload_core::journal
