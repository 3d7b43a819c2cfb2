/*
 * Checks how a layout text becomes folder names. The text goes through LayoutTemplate::parse,
 * which gives either a template with a normalised pattern or an error whose exact sentence is
 * compared. A template then fills its levels from a LayoutValues, and the rendering cases centre
 * on blank values and the separators beside them. Cleaning a level of characters unfit for a
 * folder name is checked apart, on plain strings.
 */
#include "engine/layout/layout_template.h"

#include <gtest/gtest.h>

namespace offload_core::layout {
namespace {

TEST(LayoutParse, PrintsBackInNormalForm) {
  struct Case {
    std::string text;
    std::string pattern;
  } cases[] = {
      {"  ", std::string(kPresetLayout)},
      {"", std::string(kPresetLayout)},
      {"{Client}\\{DATE:YYMMDD}", "{client}/{date:yymmdd}"},
      {"{date:yyyy-mm-dd}", "{date}"},
      {"{date:}", "{date}"},
      {"{ date:ddmmyyyy }_x", "{date:ddmmyyyy}_x"},
      {"{date:yyyymmdd}", "{date:yyyymmdd}"},
      {"//{client}// /{card}/", "{client}/{card}"},
      {" a {card} b ", "a {card} b"},  // the whole text is trimmed, not each level
      {"x/ {card} ", "x/ {card}"},
  };
  for (const auto& c : cases) {
    auto t = LayoutTemplate::parse(c.text);
    ASSERT_TRUE(t.ok()) << c.text << ": " << t.error().text();
    EXPECT_EQ(t->pattern(), c.pattern) << c.text;
    // The normal form must be stable: parsing it again has to give an equal template.
    // {date:yyyy-mm-dd} prints as {date}, for example, so the bare form must carry that same
    // style.
    auto again = LayoutTemplate::parse(t->pattern());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *t) << c.text;
  }
}

TEST(LayoutParse, ErrorSentences) {
  struct Case {
    std::string text;
    std::string sentence;
  } cases[] = {
      {"/", "the layout has no folder levels"},
      {"/ /", "the layout has no folder levels"},
      {"{client", "unclosed '{' in '{client'"},
      {"x/a}b", "stray '}' in 'a}b'"},
      {"{clients}", "'{clients}' is not a part Velk knows"},
      {"{}", "'{}' is not a part Velk knows"},
      {"{ Date:mm-dd }", "'{ Date:mm-dd }' is not a date format Velk knows"},
      {"{card}/{card}", "the Card part is used more than once"},
      {"{date}/{date:yymmdd}", "the Shoot date part is used more than once"},
      {"{client} a:b", "text in the layout must not contain / \\ or : (' a:b')"},
      {"x..y{card}", "text in the layout must not contain '..' ('x..y')"},
      {"a?{card}", "text in the layout contains an invalid character ('a?')"},
      {"a\xC2\x85{card}", "text in the layout contains an invalid character ('a\xC2\x85')"},
      {std::string(81, 'x') + "{card}", "text in the layout is too long"},
  };
  for (const auto& c : cases) {
    auto t = LayoutTemplate::parse(c.text);
    ASSERT_FALSE(t.ok()) << c.text;
    EXPECT_EQ(t.error().text(), c.sentence) << c.text;
    EXPECT_EQ(t.error().kind, velk::ErrorKind::InvalidInput);
  }
  // Pins the length limit from its passing side: 80 characters of plain text are accepted, while
  // the 81 in the table above are refused.
  EXPECT_TRUE(LayoutTemplate::parse(std::string(80, 'x') + "{card}").ok());
}

TEST(LayoutDescribe, UsesTheOperatorsWords) {
  EXPECT_EQ(LayoutTemplate().describe(), "Client / Shoot date_Project / Camera A/B label / Card");
}

TEST(LayoutRender, BlankPartsTakeOneSeparatorWithThem) {
  const LayoutTemplate preset;
  // The values run client, project, date, camera, card, label. Project and label are blank here,
  // so the underscore before the project and the space before the label must vanish too.
  LayoutValues v{"ACME", "", "2024-05-06", "A", "A001", ""};
  EXPECT_EQ(preset.render_levels(v), (std::vector<std::string>{"ACME", "2024-05-06", "A", "A001"}));
  // A value of blanks alone counts as empty, and a level left with nothing is dropped instead of
  // giving an empty folder name.
  v.client = "  ";
  EXPECT_EQ(preset.render(v), std::filesystem::path("2024-05-06/A/A001"));
  v = {"ACME", "Promo", "2024-05-06", " A ", "A001", "B"};
  EXPECT_EQ(preset.render(v), std::filesystem::path("ACME/2024-05-06_Promo/A B/A001"));
  // Session levels stop before the camera and card levels, so clips of several cards can share
  // them.
  EXPECT_EQ(preset.render_session_levels(v), (std::vector<std::string>{"ACME", "2024-05-06_Promo"}));

  struct Case {
    std::string level;
    LayoutValues values;
    std::string raw;
  } cases[] = {
      {"{label}_{card}", {"", "", "", "", "A001", ""}, "A001"},
      {"{date}_{project}", {"", "", "2024-05-06", "", "", ""}, "2024-05-06"},
      {"{date:ddmmyyyy}", {"", "", "2024-05-06", "", "", ""}, "06052024"},
      {"{date:yymmdd}", {"", "", "2024-05-06", "", "", ""}, "240506"},
      {"{date:yyyymmdd}", {"", "", "2024-05-06", "", "", ""}, "20240506"},
      {"{date:ddmmyyyy}", {"", "", "tomorrow", "", "", ""}, "tomorrow"},
      {"x{client}", {"", "", "", "", "", ""}, "x"},
      {"{client}{project}-{card}", {"", "", "", "", "C", ""}, "C"},
      {"a-{client}-b", {"", "", "", "", "", ""}, "a-"},  // the first part takes the text after it
      {"a-{card}-{client}-b", {"", "", "", "", "C", ""}, "a-C-b"},
  };
  for (const auto& c : cases) {
    auto t = LayoutTemplate::parse(c.level);
    ASSERT_TRUE(t.ok()) << c.level;
    // Each text holds a single level, so at(0) is all of it. With only card C set,
    // {client}{project}-{card} gives C, because the blank parts at the front take the hyphen after
    // them.
    EXPECT_EQ(render_level(t->levels().at(0), c.values, t->date_style()), c.raw) << c.level;
  }
}

TEST(LayoutRender, CleanLevel) {
  // Dots and blanks go from both ends, while a forbidden character becomes a hyphen and stays,
  // even when it ends up last.
  EXPECT_EQ(clean_level("..Day: 1?. "), "Day- 1-");
  EXPECT_EQ(clean_level("a\tb*c|d\"e<f>g\\h/i"), "a-b-c-d-e-f-g-h-i");
  // The three bytes E3 80 80 are U+3000, the ideographic space, which must be trimmed like an
  // ordinary blank.
  EXPECT_EQ(clean_level("\xE3\x80\x80name\xE3\x80\x80"), "name");
  EXPECT_EQ(clean_level(". . ."), "");
}

}  // namespace
}  // namespace offload_core::layout
