// The folder-layout commands through the dispatcher.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/commands/command_call.h"
#include "app/commands/layout_commands.h"
#include "app/settings/settings_store.h"
#include "app/temp_home.h"

namespace torvel_offload {
namespace {

namespace fs = std::filesystem;
namespace settings = offload_app::settings;
using settings::CustomLayout;
using test::call;
using test::error_of;
using velk::test::TempHome;

// With this date {date:yymmdd} renders as 261217 and the plain {date} as 2026-12-17.
const Json kSampleFields = {{"client", "Acme Films"}, {"project", "Spot"}, {"date", "2026-12-17"},
                            {"camera", "FX6"},        {"card", "A001"},    {"label", "A"}};

TEST(RenderLayout, BuiltInPresetsAndACustomPattern) {
  TempHome home;
  struct Case {
    std::string pattern;
    std::vector<std::string> levels;
    std::string description;
    // The pattern as the reply hands it back. The default date format is dropped, so
    // {date:yyyy-mm-dd} becomes {date}, while {date:yymmdd} stays.
    std::string normal;
  } cases[] = {
      {"{client}/{date}_{project}/{camera} {label}/{card}",
       {"Acme Films", "2026-12-17_Spot", "FX6 A", "A001"},
       "Client / Shoot date_Project / Camera A/B label / Card",
       "{client}/{date}_{project}/{camera} {label}/{card}"},
      {"{date}_{project}/{camera} {label}/{card}", {"2026-12-17_Spot", "FX6 A", "A001"},
       "Shoot date_Project / Camera A/B label / Card", "{date}_{project}/{camera} {label}/{card}"},
      {"{date}/{camera} {label}/{card}", {"2026-12-17", "FX6 A", "A001"}, "Shoot date / Camera A/B label / Card",
       "{date}/{camera} {label}/{card}"},
      {"Jobs/{date:yymmdd}-{client}/{card}", {"Jobs", "261217-Acme Films", "A001"},
       "Jobs / Shoot date-Client / Card", "Jobs/{date:yymmdd}-{client}/{card}"},
      {"{date:yyyy-mm-dd} {client}/{card}", {"2026-12-17 Acme Films", "A001"}, "Shoot date Client / Card",
       "{date} {client}/{card}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto reply = call("render_layout", {{"pattern", c.pattern}, {"fields", kSampleFields}});
    ASSERT_TRUE(reply.ok()) << error_of(reply);
    Json want = Json::object();
    want["levels"] = c.levels;
    want["description"] = c.description;
    want["pattern"] = c.normal;
    EXPECT_EQ(*reply, want);
  }
  EXPECT_FALSE(fs::exists(home.data())) << "the preview must touch nothing on disk";
}

TEST(RenderLayout, FieldsMayBeMissingExtraOrAnArray) {
  // Empty fields take their separators and levels with them: with no client the first level
  // disappears, and with no date "{date}_{project}" gives "Spot", not "_Spot". The unknown key
  // crew is ignored.
  auto partial = call("render_layout", {{"pattern", "{client}/{date}_{project}/{card}"},
                                        {"fields", {{"project", "Spot"}, {"card", "A001"}, {"crew", "x"}}}});
  ASSERT_TRUE(partial.ok()) << error_of(partial);
  EXPECT_EQ((*partial)["levels"], Json({"Spot", "A001"}));

  // An array is read by position, with client first and card fifth. Five of the six items are
  // enough here; the last may be left off.
  auto array = call("render_layout", {{"pattern", "{client}/{card}"}, {"fields", {"Acme", "", "", "", "A001"}}});
  ASSERT_TRUE(array.ok()) << error_of(array);
  EXPECT_EQ((*array)["levels"], Json({"Acme", "A001"}));

  EXPECT_EQ(error_of(call("render_layout", {{"pattern", "{card}"}, {"fields", {{"card", 5}}}})),
            "invalid args `fields` for command `render_layout`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(error_of(call("render_layout", {{"pattern", "{card}"}, {"fields", {"a", "b", "c", "d", "e", "f", "g"}}})),
            "invalid args `fields` for command `render_layout`: invalid length 7, expected struct LayoutFields "
            "with 6 elements");
}

TEST(RenderLayout, AnUnparsablePatternRepliesTheParseSentenceOnly) {
  // A bad pattern is reported without the "invalid args" prefix that badly typed arguments get.
  EXPECT_EQ(error_of(call("render_layout", {{"pattern", "{client"}, {"fields", Json::object()}})),
            "unclosed '{' in '{client'");
}

TEST(SaveCustomLayout, NameRules) {
  EXPECT_EQ(stored_layout_name("  Night exteriors  "), "Night exteriors");
  EXPECT_EQ(stored_layout_name(std::string(30, 'x')), std::string(24, 'x'));
  // Cut by characters, never inside one: 30 two-byte letters keep 24 whole ones.
  std::string accented;
  for (int i = 0; i < 30; ++i) accented += "\xC3\xA9";
  // 24 letters of two bytes each make 48 bytes; a cut after 24 bytes would keep only 12 letters.
  EXPECT_EQ(stored_layout_name(accented), accented.substr(0, 48));

  TempHome home;
  // Names are compared after trimming and without regard to case, and the message quotes the
  // trimmed name as it was typed. "No Client" is taken with and without its space, and the words
  // custom and new are reserved too.
  struct Case {
    std::string name;
    std::string error;
  } refusals[] = {
      {"   ", "give the layout a name"},
      {"No Client", "'No Client' is already a built-in preset - choose another name"},
      {" NOCLIENT ", "'NOCLIENT' is already a built-in preset - choose another name"},
      {"Custom", "'Custom' is already a built-in preset - choose another name"},
      {"new", "'new' is already a built-in preset - choose another name"},
  };
  for (const Case& c : refusals)
    EXPECT_EQ(error_of(call("save_custom_layout", {{"name", c.name}, {"pattern", "{card}"}})), c.error) << c.name;
  EXPECT_EQ(error_of(call("save_custom_layout", {{"name", "Fine"}, {"pattern", "{card"}})), "unclosed '{' in '{card'");
  // Each refusal above comes before anything is saved, so the settings file has not been created.
  EXPECT_FALSE(fs::exists(home.data() / "settings.json"));

  // A null replace means a new layout. The pattern is stored in its normal form, {date} for
  // {date:yyyy-mm-dd}.
  auto saved = call("save_custom_layout", {{"name", "Fullframe"}, {"pattern", "{date:yyyy-mm-dd}/{card}"}, {"replace", nullptr}});
  ASSERT_TRUE(saved.ok()) << error_of(saved);
  EXPECT_EQ(*saved, Json::parse(R"([{"name":"Fullframe","pattern":"{date}/{card}"}])"));
  // Saving also selects the layout, as "custom:" plus its name.
  EXPECT_EQ(settings::load().layout_preset, "custom:Fullframe");
}

TEST(SaveCustomLayout, ClashesEditsAndRenames) {
  TempHome home;
  ASSERT_TRUE(call("save_custom_layout", {{"name", "acme"}, {"pattern", "{client}/{card}"}}).ok());
  ASSERT_TRUE(call("save_custom_layout", {{"name", "other"}, {"pattern", "{card}"}}).ok());
  // A new layout may not take a saved name in another case.
  EXPECT_EQ(error_of(call("save_custom_layout", {{"name", "ACME"}, {"pattern", "{card}"}})),
            "a layout called 'ACME' already exists - choose another name");
  // replace exempts only the layout being edited. Other still clashes with the saved "other",
  // ignoring case.
  EXPECT_EQ(error_of(call("save_custom_layout", {{"name", "Other"}, {"pattern", "{card}"}, {"replace", "acme"}})),
            "a layout called 'Other' already exists - choose another name");
  // Editing acme may rename it to ACME: overwritten in place.
  auto edited = call("save_custom_layout", {{"name", "ACME"}, {"pattern", "{date}/{card}"}, {"replace", "acme"}});
  ASSERT_TRUE(edited.ok()) << error_of(edited);
  // The edited entry keeps its place in front; removing and appending it would put it after
  // "other".
  std::vector<CustomLayout> want = {{"ACME", "{date}/{card}"}, {"other", "{card}"}};
  EXPECT_EQ(settings::load().custom_layouts, want);
  EXPECT_EQ(settings::load().layout_preset, "custom:ACME");
  // Renaming a layout that no longer exists appends it.
  ASSERT_TRUE(call("save_custom_layout", {{"name", "Third"}, {"pattern", "{card}"}, {"replace", "gone"}}).ok());
  // want follows each change made through the command, so the later comparisons cover the whole
  // list and not just the entry last saved.
  want.push_back({"Third", "{card}"});
  EXPECT_EQ(settings::load().custom_layouts, want);
  // Saving an unchanged layout under its own name is an edit, not a clash.
  ASSERT_TRUE(call("save_custom_layout", {{"name", "other"}, {"pattern", "{label}"}, {"replace", "other"}}).ok());
  want[1].pattern = "{label}";
  EXPECT_EQ(settings::load().custom_layouts, want);
  EXPECT_EQ(settings::load().layout_preset, "custom:other");
}

TEST(DeleteCustomLayout, RemovesExactNameAndResetsTheChosenOne) {
  TempHome home;
  ASSERT_TRUE(call("save_custom_layout", {{"name", "a"}, {"pattern", "{card}"}}).ok());
  ASSERT_TRUE(call("save_custom_layout", {{"name", "b"}, {"pattern", "{card}"}}).ok());  // chosen: custom:b
  // Deleting matches the exact case, unlike the clash check when saving. A name that is not found
  // is no error: the reply is the unchanged list.
  auto kept = call("delete_custom_layout", {{"name", "A"}});
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->size(), 2u);
  auto after_a = call("delete_custom_layout", {{"name", "a"}});
  EXPECT_EQ(*after_a, Json::parse(R"([{"name":"b","pattern":"{card}"}])"));
  EXPECT_EQ(settings::load().layout_preset, "custom:b");
  ASSERT_TRUE(call("delete_custom_layout", {{"name", "b"}}).ok());
  // The chosen layout is gone, so the choice falls back to the built-in "full" instead of pointing
  // at a missing name.
  EXPECT_EQ(settings::load().layout_preset, "full");
}

TEST(HiddenLayouts, OnlyBuiltInsInTheirOrderOnce) {
  TempHome home;
  // Goes in as simple, then full, and comes out as full, then simple. custom:x is dropped because
  // it is not a built-in, and neither the second simple nor Full adds an entry.
  auto reply = call("set_hidden_layouts", {{"names", {"simple", "custom:x", "full", "simple", "Full"}}});
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(*reply, Json({"full", "simple"}));
  EXPECT_EQ(settings::load().hidden_layouts, (std::vector<std::string>{"full", "simple"}));
}

TEST(LayoutPreset, BuiltInsSavedLayoutsAndEverythingElse) {
  TempHome home;
  ASSERT_TRUE(call("save_custom_layout", {{"name", "Mine"}, {"pattern", "{card}"}}).ok());
  struct Case {
    std::string preset;
    std::string stored;  // empty: refused
  } cases[] = {
      {"simple", "simple"},       {"noclient", "noclient"}, {"custom:Mine", "custom:Mine"},
      {"Full", "full"},           {"", "full"},             {"custom:mine", ""},
      {"custom:", ""},
  };
  // "Full" and an empty preset are both stored as full. Custom names must match exactly: Mine was
  // saved, so custom:mine is refused, as is custom: with no name.
  for (const Case& c : cases) {
    // Puts a known value in place before each case, so that a refusal can be seen to leave the
    // setting as it was.
    ASSERT_TRUE(call("set_layout_preset", {{"preset", "simple"}}).ok());
    auto reply = call("set_layout_preset", {{"preset", c.preset}});
    if (c.stored.empty()) {
      // Drops the seven characters of "custom:", with which both refused cases start. For the bare
      // "custom:" substr(7) is the empty string, and the message ends in ''.
      EXPECT_EQ(error_of(reply), "there is no saved layout called '" + c.preset.substr(7) + "'") << c.preset;
      EXPECT_EQ(settings::load().layout_preset, "simple");
    } else {
      EXPECT_TRUE(reply.ok()) << c.preset;
      EXPECT_EQ(settings::load().layout_preset, c.stored) << c.preset;
    }
  }
}

}  // namespace
}  // namespace torvel_offload
