/*
 * Checks the small shared helpers for hashing, text escaping, paths, time, errors and white space.
 * Nearly every test walks a table of inputs with the exact bytes expected back, and streams a
 * value into the assertion so that a failing row can be told apart. Text outside ASCII is mostly
 * written as byte escapes, which keeps ill-formed UTF-8 visible. The hash test takes its expected
 * values from the xxh128sum program, so that program must be installed.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/hash.h"
#include "common/result.h"
#include "common/text.h"
#include "common/time.h"
#include "support/scratch.h"

namespace velk {
namespace {

// The reference hash comes from another program, so a change of seed or byte order in ours shows
// up even if our own functions still agree with each other.
TEST(HashText, MatchesXxh128sumForKnownInputs) {
  test::ScratchDir dir;
  struct Case {
    std::string name, bytes;
  } cases[] = {{"empty", ""}, {"abc", "abc"}, {"long", std::string(100000, 'x') + "tail"}};
  for (const auto& c : cases) {
    test::write_file(dir / c.name, c.bytes);
    std::string out;
    ASSERT_EQ(test::run_shell("xxh128sum '" + (dir / c.name).string() + "'", &out), 0);
    // The tool prints 32 hex digits (128 bits) and then the file name; the cut keeps just the
    // digits.
    EXPECT_EQ(hash_text(xxh3_128(c.bytes.data(), c.bytes.size())), out.substr(0, 32)) << c.name;
    Xxh3Hasher streamed;
    // The long input is 100004 bytes, so it goes in as 12 pieces of 7777 and a last one of 6680.
    // The empty input never enters the loop, so an unfed hasher must give the hash of no bytes.
    for (std::size_t i = 0; i < c.bytes.size(); i += 7777)
      streamed.update(c.bytes.data() + i, std::min<std::size_t>(7777, c.bytes.size() - i));
    EXPECT_EQ(hash_text(streamed.digest()), out.substr(0, 32)) << c.name;
  }
}

// The first argument of make_hash128 is the high half, printed first. Parsing takes capital digits
// too, but refuses 31 digits and a letter that is not hex.
TEST(HashText, ZeroPaddedAndParsedBack) {
  EXPECT_EQ(hash_text(make_hash128(0, 1)), "00000000000000000000000000000001");
  EXPECT_EQ(parse_hash_text("00000000000000000000000000000001"), make_hash128(0, 1));
  EXPECT_EQ(parse_hash_text("FFFFFFFFFFFFFFFF0000000000000000"), make_hash128(~0ull, 0));
  EXPECT_FALSE(parse_hash_text("0000000000000000000000000000001"));
  EXPECT_FALSE(parse_hash_text("0000000000000000000000000000000g"));
}

// The literal is split after \xFF because a hex escape runs on through hex digits and would
// swallow the b.
TEST(Utf8Lossy, ReplacesEachMaximalIllFormedRun) {
  struct Case {
    std::string in, out;
    bool valid;
  } cases[] = {
      {"plain", "plain", true},
      {"caf\xC3\xA9", "caf\xC3\xA9", true},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b", false},
      {"\xE2\x82", "\xEF\xBF\xBD", false},            // truncated 3-byte sequence: one U+FFFD
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", false},  // overlong: each byte replaced
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},  // surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out);
    EXPECT_EQ(is_valid_utf8(c.in), c.valid);
  }
  // On Linux a backslash is part of a name: the name stays the file's own.
  EXPECT_EQ(rel_name("A\\B/c"), "A\\B/c");
}

// A backslash passes unchanged, so this form cannot be turned back: a real line break and a typed
// backslash with n look the same.
TEST(OneLine, ControlCharactersAndLineBreaksAreEscaped) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"DCIM/A001.MOV", "DCIM/A001.MOV"},
      {"a\\b", "a\\b"},
      {"car\rriage\n\ttab", "car\\rriage\\n\\ttab"},
      {std::string("\x01x\x7f") + '\0', "\\x01x\\x7f\\x00"},
      {"nel\xC2\x85 ls\xE2\x80\xA8", "nel\\u0085 ls\\u2028"},
      {"caf\xC3\xA9 \xFF", "caf\xC3\xA9 \xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(one_line(c.in), c.out) << c.out;
}

// A record field keeps to its line and reads back byte for byte; a field
// written before escaping (a backslash that begins no escape) reads as written.
TEST(RecordField, EscapedToOneLineAndReadBackExactly) {
  struct Case {
    std::string bytes, field;
  } cases[] = {
      {"DCIM/A001.MOV", "DCIM/A001.MOV"},
      {"a\\b\\nc", "a\\\\b\\\\nc"},
      {"car\rriage\n\ttab", "car\\rriage\\n\\ttab"},
      {std::string("\x01x\x7f") + '\0', "\\x01x\\x7f\\x00"},
      {"nel\xC2\x85 ls\xE2\x80\xA8", "nel\\u0085 ls\\u2028"},
      {"caf\xC3\xA9 bad\xFF\xFE.JPG", "caf\xC3\xA9 bad\\xff\\xfe.JPG"},
      {"cut\xE2\x82", "cut\\xe2\\x82"},
  };
  // Unlike one_line, a backslash is doubled and ill-formed bytes become \xff rather than U+FFFD;
  // without both, the way back would be ambiguous.
  for (const auto& c : cases) {
    EXPECT_EQ(to_record_field(c.bytes), c.field) << c.field;
    EXPECT_EQ(from_record_field(c.field), c.bytes) << c.field;
  }
  // None of these is a complete escape: an unknown letter, a lone final backslash, one hex digit,
  // no hex digits, and a surrogate.
  for (const std::string old : {"old\\CLIP.JPG", "end\\", "\\x4", "\\xzz", "\\ud800"})
    EXPECT_EQ(from_record_field(old), old) << old;
  EXPECT_EQ(exact_name("DCIM/bad\xFF.JPG"), "DCIM/bad\\xff.JPG");
  EXPECT_EQ(exact_name("DCIM/caf\xC3\xA9\\x.JPG"), "DCIM/caf\xC3\xA9\\x.JPG");
}

// A final ".." names no folder of its own, so the answer is empty, as for the root.
TEST(PathText, LastComponentIgnoresTrailingSeparatorsAndDots) {
  struct Case {
    const char* path;
    const char* last;
  } cases[] = {
      {"/mnt/d1", "d1"}, {"/mnt/d1/", "d1"}, {"/mnt/d1//", "d1"}, {"/mnt/d1/.", "d1"}, {"d1", "d1"},
      {"/", ""},         {"", ""},           {"/mnt/..", ""},     {"/mnt/\xff", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(last_component_text(c.path), c.last) << c.path;
}

// Second -1 catches division that rounds towards zero instead of down. 2000 is a leap year and
// 2100 is not, so the last row is the final second of that February.
TEST(CivilTime, RoundTripsAroundEpochAndLeapDays) {
  struct Case {
    std::int64_t secs;
    std::string iso;
  } cases[] = {{0, "1970-01-01T00:00:00Z"},
               {-1, "1969-12-31T23:59:59Z"},
               {951782400, "2000-02-29T00:00:00Z"},
               {4107542399, "2100-02-28T23:59:59Z"}};
  for (const auto& c : cases) {
    EXPECT_EQ(utc_iso8601(c.secs), c.iso);
    EXPECT_EQ(unix_from_civil(civil_from_unix(c.secs)), c.secs);
  }
}

// 28 is ENOSPC on Linux; the message must be the bare system text, without number or prefix.
TEST(ErrorKinds, SystemTextWithoutDecoration) {
  Error e = Error::from_errno(28);
  EXPECT_EQ(e.kind, ErrorKind::Io);
  EXPECT_EQ(e.message, "No space left on device");
  Result<int> r = Error::interrupted("offload stopped");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is_stop());
}

}  // namespace
}  // namespace velk

#include "common/white_space.h"

namespace velk {
namespace {

// A lone \xC2 is the first byte of a no-break space but not white space by itself, so matching has
// to go by whole characters.
TEST(WhiteSpace, UnicodeWhiteSpaceTrimmedIllFormedBytesKept) {
  EXPECT_EQ(trim_white_space("\xC2\xA0 A001\t\xE3\x80\x80"), "A001");  // no-break and ideographic spaces
  EXPECT_EQ(trim_white_space(" \xFF "), "\xFF");
  EXPECT_TRUE(is_blank("\u2028 \r\n"));
  EXPECT_FALSE(is_blank("\xC2"));
  EXPECT_EQ(remove_white_space("Canon\xC2\xA0" "EOS R5"), "CanonEOSR5");
}

}  // namespace
}  // namespace velk
