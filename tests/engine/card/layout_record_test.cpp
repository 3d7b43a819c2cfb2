/*
 * Checks the rules that turn a card's details into its folder on the drive, and the sentence given
 * when a rule is broken. Single name parts and the date shape come first, then Layout::validate,
 * which applies such rules to the parts and to the rendered folder, and the preview check, which
 * must agree with it except about blanks. The last tests cover the paths a layout yields, the
 * refusal of a folder outside the chosen root, and media detection by file name. Whole sentences
 * are compared, so rewording one in the engine means updating it here.
 */
#include "engine/card/layout_record.h"

#include <gtest/gtest.h>

namespace offload_core::card {
namespace {

// A layout that passes validate() as it stands. The label is left blank and the folder template at
// its default, so a test changes just the part it is about.
Layout sample() {
  Layout l;
  l.client = "Acme";
  l.project = "Promo";
  l.date = "2024-05-01";
  l.camera = "A";
  l.card = "A001";
  return l;
}

// Values that break two rules pin the order of the checks: 'a/b.' has a separator and also ends
// with a dot, and it must report the separator.
TEST(CheckSegment, RulesInTableOrder) {
  const std::string three_byte = "\xE2\x82\xAC";  // U+20AC, 3 bytes
  std::string chars40, chars41;
  // Forty of these characters take 120 bytes and still pass; one more, 123 bytes, is too long.
  for (int i = 0; i < 40; ++i) chars40 += three_byte;
  chars41 = chars40 + three_byte;
  struct Case {
    std::string value;
    std::string sentence;  // empty: passes
  } cases[] = {
      {"", "card must not be empty"},
      {chars40, ""},
      {chars41, "card is too long"},
      {".", "card must not contain '..': '.'"},
      {"..", "card must not contain '..': '..'"},
      {"A..B", "card must not contain '..': 'A..B'"},
      {"a/b.", "card must not contain a path separator or drive: 'a/b.'"},
      {"C:", "card must not contain a path separator or drive: 'C:'"},
      {"a\tb", "card contains an invalid character: 'a\tb'"},
      {"a\xC2\x9F", "card contains an invalid character: 'a\xC2\x9F'"},
      {"a*b", "card contains an invalid character: 'a*b'"},
      {" A", "card must not start/end with a space or end with '.': ' A'"},
      {"A.", "card must not start/end with a space or end with '.': 'A.'"},
      {"CON", "card is a reserved name: 'CON'"},
      {"con.txt", "card is a reserved name: 'con.txt'"},
      {"Com3.mov", "card is a reserved name: 'Com3.mov'"},
      {"lpt9", "card is a reserved name: 'lpt9'"},
      {"COM0", ""},
      {"console", ""},
      {"A\xE3\x80\x80", ""},  // other white space is allowed
  };
  for (const auto& c : cases) {
    auto st = check_segment("card", c.value);
    if (c.sentence.empty()) {
      EXPECT_TRUE(st.ok()) << c.value;
    } else {
      // ASSERT leaves the test at once, so error() below is read only from a failed result.
      ASSERT_FALSE(st.ok()) << c.value;
      EXPECT_EQ(st.error().text(), c.sentence);
      EXPECT_EQ(st.error().kind, velk::ErrorKind::InvalidInput);
    }
  }
}

TEST(IsIsoDate, Shape) {
  // Month and day are each held to a range, 01 to 12 and 01 to 31, without looking at the month's
  // real length, so 2024-02-31 passes.
  for (const char* ok : {"2024-02-31", "0000-01-01", "2024-12-31"}) EXPECT_TRUE(is_iso_date(ok)) << ok;
  for (const char* bad : {"2024-13-01", "2024-00-10", "2024-01-32", "2024-1-05", "2024/01/05", "", "2024-01-0x"}) {
    EXPECT_FALSE(is_iso_date(bad)) << bad;
  }
}

TEST(LayoutValidate, FirstFailingRule) {
  // The order of the rules shows here too: with a bad label and an empty camera, the label is
  // reported. In the last case the 60-byte project passes by itself, but the rendered folder name
  // has 60 + 70 + 4 = 134 bytes and is refused.
  struct Case {
    void (*change)(Layout&);
    std::string sentence;
  } cases[] = {
      {[](Layout&) {}, ""},
      {[](Layout& l) { l.client = l.project = l.label = ""; }, ""},
      {[](Layout& l) { l.camera = ""; }, "camera must not be empty"},
      {[](Layout& l) { l.card = ""; }, "card must not be empty"},
      {[](Layout& l) { l.label = "x?"; l.camera = ""; }, "label contains an invalid character: 'x?'"},
      {[](Layout& l) { l.date = "2024-13-01"; }, "date must be YYYY-MM-DD, got '2024-13-01'"},
      {[](Layout& l) {
         l.layout_template = layout::LayoutTemplate::parse("{client}/{label}").value();
         l.client = "";
       },
       "the folder layout leaves this card with no folder: every part in it is blank today"},
      {[](Layout& l) {
         l.layout_template = layout::LayoutTemplate::parse("{project}" + std::string(70, 'x') + "{card}").value();
         l.project = std::string(60, 'p');
       },
       "folder is too long"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that one case's change cannot reach the next.
    Layout l = sample();
    c.change(l);
    auto st = l.validate();
    if (c.sentence.empty()) {
      // The streamed text is evaluated only if the expectation fails, which is when there is an
      // error to read.
      EXPECT_TRUE(st.ok()) << st.error().text();
    } else {
      ASSERT_FALSE(st.ok()) << c.sentence;
      EXPECT_EQ(st.error().text(), c.sentence);
    }
  }
}

// The preview applies the run's rules with the run's sentences, but renders
// an empty camera, card or date as nothing instead of refusing it.
TEST(CheckPreviewNames, TheRunsRulesWithBlanksRendered) {
  const auto full = layout::LayoutTemplate::parse("{client}/{date}_{project}/{camera} {label}/{card}").value();
  layout::LayoutValues blank;
  blank.client = "Acme";
  // With only the client filled in, the first folder still has a name, and that is enough for the
  // preview.
  EXPECT_TRUE(check_preview_names(full, blank).ok());
  Layout run = sample();
  for (auto [client, sentence] : {std::pair<std::string, std::string>{"AC/DC", "client must not contain a path separator or drive: 'AC/DC'"},
                                  {"Acme ", "client must not start/end with a space or end with '.': 'Acme '"},
                                  {"Acme", ""}}) {
    run.client = client;
    // Both checks get the same values, so a rule added to only one of them shows up as a
    // difference here.
    auto preview = check_preview_names(full, run.values());
    auto validated = run.validate();
    EXPECT_EQ(preview.ok(), validated.ok()) << client;
    EXPECT_EQ(preview.ok() ? "" : preview.error().text(), sentence);
    EXPECT_EQ(validated.ok() ? "" : validated.error().text(), sentence);
  }
  // With no value at all, every folder of the template is blank, and the preview refuses it just
  // as a run would.
  layout::LayoutValues nothing;
  EXPECT_EQ(check_preview_names(full, nothing).error().text(),
            "the folder layout leaves this card with no folder: every part in it is blank today");
}

TEST(LayoutPaths, RelRootAndSessionRel) {
  Layout l = sample();
  EXPECT_EQ(l.rel_root(), std::filesystem::path("Acme/2024-05-01_Promo/A/A001"));
  EXPECT_EQ(l.session_rel(), std::filesystem::path("Acme/2024-05-01_Promo"));
  // A blank client drops its whole folder level instead of leaving an empty component in the path.
  l.client = "";
  EXPECT_EQ(l.session_rel(), std::filesystem::path("2024-05-01_Promo"));
  // The session folder leaves out the camera and card levels. With the camera first and the client
  // still blank, nothing remains.
  l.layout_template = layout::LayoutTemplate::parse("{camera}/{client}").value();
  EXPECT_TRUE(l.session_rel().empty());
  EXPECT_EQ(l.contents_word(), "full");
}

TEST(EnsureInside, RefusesAFolderOutsideTheRoot) {
  EXPECT_TRUE(ensure_inside("/Volumes/A", "/Volumes/A/x/y").ok());
  // The byte FF is not valid UTF-8, so the sentence must show U+FFFD (EF BF BD) in its place and
  // stay readable text.
  auto st = ensure_inside("/Volumes/A\xFF", "/Volumes/B");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind, velk::ErrorKind::InvalidInput);
  EXPECT_EQ(st.error().text(),
            "Velk stopped before copying anything: this card's folder would have landed outside '/Volumes/A\xEF\xBF\xBD', "
            "the folder you chose. Nothing was written. Choose the folder again.");
  // The root itself is refused as well: the card's folder has to lie below it.
  EXPECT_FALSE(ensure_inside("/Volumes/A", "/Volumes/A").ok());
}

TEST(IsMedia, ByTheLastComponent) {
  EXPECT_TRUE(is_media("DCIM/100CANON/IMG_0001.CR3"));
  // A bare "/" has no last component, so there is no name to judge.
  EXPECT_FALSE(is_media("/"));
  EXPECT_FALSE(is_media("PRIVATE/C0001M01.XML"));
}

}  // namespace
}  // namespace offload_core::card
