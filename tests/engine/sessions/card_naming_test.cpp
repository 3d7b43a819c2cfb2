/*
 * Checks two rules for naming a card: which volume labels are mere defaults, and what label to
 * suggest from the volume name and the card's folder. Both tests run a table of inputs through one
 * call each. A default volume name is passed over in favour of the last part of the folder path,
 * and the chosen name is then cleaned and cut to length.
 */
#include "engine/card/card_naming.h"

#include <gtest/gtest.h>

#include <string>

namespace offload_core::card {
namespace {

// Case, underscores, hyphens and outer blanks make no difference to a default name, and a number
// of up to three digits may follow it. An empty label is not generic.
TEST(IsGenericLabel, DefaultNamesOfCamerasAndSystems) {
  struct Case {
    const char* name;
    bool generic;
  };
  const Case cases[] = {
      {"NO NAME", true},        {"NO_NAME", true},      {"no-name", true},         {"Untitled", true},
      {"UNTITLED", true},       {"SDXC", true},         {"Removable Disk", true},  {"CFexpress", true},
      {"New Volume", true},     {"Untitled 2", true},   {"NO NAME 2", true},       {"Untitled 12", true},
      {"New Volume 3", true},   {"  NO NAME 7  ", true}, {"Memory\u00A0Card", true},  // no-break space is white space
      {"Untitled 1234", false},  // the system numbers with at most three digits
      {"Card 2", false},         // only the default names are numbered
      {"Untitled x", false},    {"A001", false},        {"100CANON", false},       {"SD card B", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_generic_label(c.name), c.generic) << c.name;
}

TEST(SuggestCardLabel, VolumeNameElseFolderNameCleaned) {
  struct Case {
    std::optional<std::string> volume;
    std::string card_root;
    std::optional<std::string> expected;
  };
  const std::string two_hundred(200, 'a');
  // In "Reel #1 (B)" each of the three signs becomes "_". In "Card...1." the run of dots shrinks
  // to one and the last dot goes. "..." leaves nothing, so there is no suggestion.
  const Case cases[] = {
      {"NO NAME", "/media/op/NO NAME/DCIM/100CANON", "100CANON"},
      {"NO_NAME", "/media/op/NO_NAME/DCIM/100CANON", "100CANON"},
      {"Untitled 2", "/media/op/Untitled 2/DCIM/100CANON/", "100CANON"},
      {"A001", "/media/op/A001/PRIVATE/M4ROOT", "A001"},
      {"UNTITLED", "/media/op/UNTITLED", std::nullopt},  // both names generic
      {std::nullopt, "/", std::nullopt},
      {std::nullopt, "/media/op/Reel #1 (B)", "Reel _1 _B_"},
      {std::nullopt, "/media/op/Card...1.", "Card.1"},
      {std::nullopt, "/media/op/  Card B ", "Card B"},
      {std::nullopt, "/media/op/Caméra B", "Caméra B"},
      {std::nullopt, "/media/op/\xFF" "A", "_A"},  // a byte that is not UTF-8 becomes U+FFFD, then "_"
      {std::nullopt, "/media/op/" + two_hundred, std::string(120, 'a')},
      {std::nullopt, "/media/op/" + std::string(130, 'a') + "\u00E9", std::string(120, 'a')},
      {"...", "/media/op/...", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(suggest_label_from(c.volume, c.card_root), c.expected) << c.card_root;
}

TEST(SuggestCardLabel, LimitCountsCharactersNotBytes) {
  // 130 letters of two bytes are 260 bytes. A limit counted in bytes would leave 120 bytes, not
  // 240.
  std::string accented;
  for (int i = 0; i < 130; ++i) accented += "\u00E9";
  const auto suggestion = suggest_label_from(std::nullopt, "/media/op/" + accented);
  ASSERT_TRUE(suggestion.has_value());
  EXPECT_EQ(suggestion->size(), 240u);  // 120 two-byte characters
}

}  // namespace
}  // namespace offload_core::card
