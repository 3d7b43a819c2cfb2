/*
 * Checks the text that goes into hash lists and checksum tables, and how the files are written.
 * Times, XML escaping, CSV quoting and the choice of machine name are tested as plain functions
 * from input to string. The last test works on disk and shows that a failed write leaves an
 * earlier manifest as it was.
 */
#include "engine/mhl/hash_lists.h"

#include <gtest/gtest.h>

#include "engine/mhl/machine_name.h"
#include "tests/support/scratch.h"

namespace offload_core::mhl {
namespace {

TEST(TimeText, Rfc3339WithTrimmedFraction) {
  // Times are seconds and nanoseconds since 1970. Trailing zeros of the fraction are dropped, so
  // 120'000'000 ns prints as .12, and a time outside the years 0 to 9999 gives an empty text.
  struct Case {
    velk::UnixTime t;
    std::string text;
  } cases[] = {
      {{1714996800, 0}, "2024-05-06T12:00:00Z"},
      {{1714996800, 500'000'000}, "2024-05-06T12:00:00.5Z"},
      {{1714996800, 1}, "2024-05-06T12:00:00.000000001Z"},
      {{0, 120'000'000}, "1970-01-01T00:00:00.12Z"},
      {{-1, 0}, "1969-12-31T23:59:59Z"},
      {{253402300799, 0}, "9999-12-31T23:59:59Z"},
      {{253402300800, 0}, ""},
      {{-62167219201, 0}, ""},  // the last second of year -1
  };
  for (const auto& c : cases) EXPECT_EQ(time_text(c.t), c.text) << c.t.secs;
}

TEST(Escape, FiveXmlCharacters) {
  EXPECT_EQ(escape("a&b<c>d\"e'f\xC3\xA9"), "a&amp;b&lt;c&gt;d&quot;e&apos;f\xC3\xA9");
}

TEST(Escape, LineBreaksAsReferencesAndNothingXmlCannotHold) {
  // Literals such as "\x01" "ctrl" are split because a hex escape takes every hex digit after it,
  // and the c would become part of the number.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"car\rriage.JPG", "car&#13;riage.JPG"},  // a raw CR would be read back as LF
      {"line\nfeed\ttab", "line&#10;feed&#9;tab"},
      {"\x01" "ctrl", "\xEF\xBF\xBD" "ctrl"},
      {"no\xEF\xBF\xBE" "char", "no\xEF\xBF\xBD" "char"},  // U+FFFE
      {"bad\xFF", "bad\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape(c.in), c.out) << c.out;

  // Carriage return, line feed and tab are not reported, since escape can write them as
  // references. The answer is the code point of the first bad character, not its position.
  struct Held {
    std::string name;
    std::optional<char32_t> first_bad;
  } names[] = {
      {"car\rriage\n\t.JPG", std::nullopt}, {"caf\xC3\xA9 \xF0\x9F\x8E\xAC", std::nullopt},
      {"\x01" "ctrl.JPG", 0x01},               {"a\x1F\x7F", 0x1F},
      {"x\xEF\xBF\xBF", 0xFFFF},
  };
  for (const auto& n : names) EXPECT_EQ(first_char_xml_cannot_hold(n.name), n.first_bad) << n.name;
}

TEST(ChecksumsText, QuotesEveryFieldThatWouldSplitARow) {
  std::vector<records::FileReport> files = {{1, std::nullopt, 1, "plain.mov", {true}},
                                         {2, std::nullopt, 2, "car\rriage.JPG", {true}},
                                         {3, std::nullopt, 3, "a,\"b\".mov", {false}},
                                         {4, std::nullopt, 4, "line\nfeed.mov", {true}}};
  const std::string text = checksums_text(files, 0);
  // The leading line break ties the match to the start of a row, which proves that a plain name is
  // written without quotes.
  EXPECT_NE(text.find("\nplain.mov,1,"), std::string::npos);
  EXPECT_NE(text.find("\n\"car\rriage.JPG\",2,"), std::string::npos);
  EXPECT_NE(text.find("\n\"a,\"\"b\"\".mov\",3,"), std::string::npos);
  EXPECT_NE(text.find("\n\"line\nfeed.mov\",4,"), std::string::npos);
}

TEST(MachineName, FallsBackInOrder) {
  EXPECT_EQ(pick_machine_name(" \xE3\x80\x80studio\n", "pc", "h"), "studio");
  EXPECT_EQ(pick_machine_name("bay\xFF", std::nullopt, std::nullopt), "bay\xEF\xBF\xBD");
  // A candidate of blanks alone is passed over just like a missing one.
  EXPECT_EQ(pick_machine_name("  ", "pc", "h"), "pc");
  EXPECT_EQ(pick_machine_name(std::nullopt, std::nullopt, "h"), "h");
  EXPECT_EQ(pick_machine_name(std::nullopt, std::nullopt, std::nullopt), "unknown");
  EXPECT_FALSE(machine_name().empty());
}

TEST(WriteMhl, FailureLeavesTheEarlierManifestWhole) {
  velk::test::ScratchDir dir;
  velk::test::write_file(dir / "manifest.mhl", "earlier manifest");
  // A directory under the temporary name makes the write fail before the real manifest is touched.
  std::filesystem::create_directory(dir / "manifest.mhl.tmp");  // the temporary name cannot be created
  EXPECT_FALSE(write_mhl(dir / "manifest.mhl", {}).ok());
  EXPECT_EQ(velk::test::read_file(dir / "manifest.mhl"), "earlier manifest");
  // A missing parent folder is an error; write_csv does not create it.
  EXPECT_FALSE(write_csv(dir / "missing" / "checksums.csv", {}, 0).ok());
}

}  // namespace
}  // namespace offload_core::mhl
