/*
 * Exercises settings on disk, from finding the data folder to loading, upgrading, saving and
 * changing the record under concurrent writers. Loading returns the settings together with a flag
 * that says whether they may be written back; the tests check that flag along with what became of
 * the file. A change made through modify reaches the disk only if the file is usable and the
 * change itself succeeds. Most tests work in a temporary home, because the data folder is derived
 * from environment variables. The last ones cover the recent-name list, the camera log and the
 * removal of an old key file.
 */
#include "app/settings/settings_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "app/settings/camera_sightings.h"
#include "app/settings/data_dir.h"
#include "app/settings/obsolete_files.h"
#include "app/settings/recent_names.h"
#include "app/temp_home.h"
#include "common/time.h"

namespace offload_app::settings {
namespace {
namespace fs = std::filesystem;
using velk::test::EnvVar;
using velk::test::read_file;
using velk::test::TempHome;
using velk::test::write_file;

// A missing folder counts as no copies; directory_iterator would throw on it.
std::vector<fs::path> corrupt_copies(const fs::path& dir) {
  std::vector<fs::path> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().rfind("settings.corrupt-", 0) == 0) out.push_back(e.path());
  }
  return out;
}

TEST(DataDir, FromLocalAppDataThenHome) {
  EnvVar home("HOME"), local("LOCALAPPDATA");
  local.unset();
  home.set("/Users/op");
  EXPECT_EQ(data_dir(), fs::path("/Users/op/torvel-offload"));
  // Set but empty still counts as set, so the result is a relative path and HOME is not consulted.
  local.set("");
  EXPECT_EQ(data_dir(), fs::path("torvel-offload"));
  // The byte 0xFF cannot occur in UTF-8, so this value is treated as if the variable were unset.
  local.set("/data/\xff");  // not UTF-8: falls through to HOME
  EXPECT_EQ(data_dir(), fs::path("/Users/op/torvel-offload"));
  local.unset();
  home.unset();
  EXPECT_EQ(data_dir(), std::nullopt);
}

TEST(SettingsStore, LoadTable) {
  // What the load leaves behind: no file at all, the original untouched in its place, or the
  // original moved to a settings.corrupt- name.
  enum class Left { Nothing, Original, CorruptCopy };
  struct Case {
    const char* name;
    // nothing: no file; "<dir>", "<fifo>": a folder, a pipe with no writer in
    // its place; "<zero>": a link to /dev/zero; "<huge>": a file larger than
    // any settings (zeros)
    std::optional<std::string> bytes;
    // Tells which route the load took: "after" comes from the defaults, "join" from a file that
    // parsed without the key, and "wait" from the older auto_queue set to false.
    const char* queue_mode;
    // False in the rows where the original could not be read as text but stays in place, so a
    // later save cannot replace it. Once a bad file has been set aside, writing is allowed again.
    bool may_write_back;
    Left left;
  } cases[] = {
      {"absent", std::nullopt, "after", true, Left::Nothing},
      {"empty object", "{}", "join", true, Left::Original},
      {"auto_queue false", R"({"auto_queue":false})", "wait", true, Left::Original},
      {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{}", "join", true, Left::Original},
      {"empty file", "", "after", true, Left::CorruptCopy},
      {"wrong type", R"({"theme":null})", "after", true, Left::CorruptCopy},
      {"not UTF-8", "{\"theme\":\"\xff\"}", "after", false, Left::Original},
      {"folder", "<dir>", "after", false, Left::Original},
      {"pipe", "<fifo>", "after", false, Left::Original},
      {"link to a device", "<zero>", "after", false, Left::Original},
      {"huge", "<huge>", "after", true, Left::CorruptCopy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    fs::path file = home.data() / "settings.json";
    // An empty optional compares unequal to each marker, so the "absent" row falls through the
    // whole chain and creates nothing. The markers must be tested before the last branch, which
    // would write them out as file text.
    if (c.bytes == "<dir>") {
      fs::create_directories(file);
    } else if (c.bytes == "<fifo>") {
      fs::create_directories(home.data());
      // Opening a pipe for reading normally blocks until a writer appears, so a loader that did
      // this would hang the test here.
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else if (c.bytes == "<zero>") {
      fs::create_directories(home.data());
      // The device never reaches an end of file, so a read without a bound would not finish.
      fs::create_symlink("/dev/zero", file);
    } else if (c.bytes == "<huge>") {
      write_file(file, "");
      // Growing the empty file fills it with zeros, one byte past the limit, the smallest size
      // that is too large.
      fs::resize_file(file, kMaxSettingsFileBytes + 1);
    } else if (c.bytes) {
      write_file(file, *c.bytes);
    }
    LoadedSettings loaded = load_checked();
    EXPECT_EQ(loaded.settings.queue_mode, c.queue_mode);
    EXPECT_EQ(loaded.may_write_back, c.may_write_back);
    auto copies = corrupt_copies(home.data());
    switch (c.left) {
      case Left::Nothing:
        EXPECT_FALSE(fs::exists(file));
        EXPECT_TRUE(copies.empty());
        break;
      case Left::Original:
        EXPECT_TRUE(copies.empty());
        if (c.bytes == "<dir>") {
          EXPECT_TRUE(fs::is_directory(file));
        } else if (c.bytes == "<fifo>") {
          EXPECT_TRUE(fs::is_fifo(file));
        } else if (c.bytes == "<zero>") {
          EXPECT_TRUE(fs::is_symlink(file));
        } else {
          // Compared byte for byte: a load that succeeds must not rewrite the file, not even to
          // drop the byte-order marks.
          EXPECT_EQ(read_file(file), *c.bytes);
        }
        break;
      case Left::CorruptCopy:
        EXPECT_FALSE(fs::exists(file));
        ASSERT_EQ(copies.size(), 1u);
        if (c.bytes == "<huge>") {
          EXPECT_EQ(fs::file_size(copies[0]), kMaxSettingsFileBytes + 1);
        } else {
          EXPECT_EQ(read_file(copies[0]), *c.bytes);
        }
        break;
    }
  }
}

TEST(SettingsStore, UnparsableFileThatCannotBeSetAsideIsNeverWrittenBack) {
  TempHome home;
  fs::path file = home.data() / "settings.json";
  write_file(file, "{oops");
  // Occupy every set-aside name of the next few seconds with a non-empty folder.
  std::int64_t now = velk::now_unix().secs;
  // The set-aside name carries the time in seconds, so blocking five of them leaves room for the
  // clock to move on between here and the load.
  for (std::int64_t s = now; s < now + 5; ++s) {
    write_file(home.data() / ("settings.corrupt-" + std::to_string(s) + ".json") / "x", "x");
  }
  EXPECT_FALSE(load_checked().may_write_back);
  EXPECT_EQ(read_file(file), "{oops");
  // The refusal must come before the change runs; otherwise the caller's function would act on
  // defaults that can't be saved.
  bool called = false;
  velk::Status st = modify([&](Settings&) { called = true; });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, kSettingsUnreadable);
  EXPECT_FALSE(called);
  EXPECT_EQ(read_file(file), "{oops");
}

TEST(SettingsStore, UpgradeTable) {
  struct Case {
    const char* json;
    std::string layout_preset;
    std::vector<CustomLayout> layouts;
    std::string card_contents;
    std::string legacy_name;
  } cases[] = {
      {R"({"custom_layout_name":"","custom_layout_pattern":"{client}/{date}_{project}/{camera} {label}/{card}","layout_preset":"custom"})",
       "custom:Custom", {{"Custom", "{client}/{date}_{project}/{camera} {label}/{card}"}}, "full", ""},
      {R"({"custom_layout_name":"  Doc  ","custom_layout_pattern":" {card} ","layout_preset":"custom"})",
       "custom:Doc", {{"Doc", "{card}"}}, "full", ""},
      {R"({"custom_layout_name":"doc","custom_layout_pattern":"{card}","layout_preset":"custom","custom_layouts":[{"name":"DOC","pattern":"{camera}"}]})",
       "custom:doc", {{"DOC", "{camera}"}}, "full", ""},
      {R"({"custom_layout_name":"Doc","custom_layout_pattern":"{card}","layout_preset":"simple"})",
       "simple", {{"Doc", "{card}"}}, "full", ""},
      {R"({"custom_layout_name":"Doc","custom_layout_pattern":"  ","layout_preset":"custom"})",
       "custom", {}, "full", "Doc"},
      {R"({"card_contents":"CLIPS"})", "full", {}, "media", ""},
      {R"({"card_contents":"clip"})", "full", {}, "clip", ""},
  };
  // The old name and pattern pair becomes an entry in custom_layouts, trimmed, with "Custom" for
  // an empty name. Names match without regard to case: "doc" finds the existing "DOC", whose
  // {camera} pattern is kept, while the preset keeps the old spelling as "custom:doc". A blank
  // pattern moves nothing, so the old name stays. For card_contents, "CLIPS" becomes "media" but
  // "clip" is left alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    TempHome home;
    write_file(home.data() / "settings.json", c.json);
    LoadedSettings loaded = load_checked();
    ASSERT_TRUE(loaded.may_write_back);
    EXPECT_EQ(loaded.settings.layout_preset, c.layout_preset);
    EXPECT_EQ(loaded.settings.custom_layouts, c.layouts);
    EXPECT_EQ(loaded.settings.card_contents, c.card_contents);
    EXPECT_EQ(loaded.settings.custom_layout_name, c.legacy_name);
    if (c.legacy_name.empty()) {
      EXPECT_EQ(loaded.settings.custom_layout_pattern, "");
    }
  }
}

TEST(SettingsStore, SaveCreatesTheFolderOwnerOnlyAndDropsUnknownKeys) {
  TempHome home;
  write_file(home.data() / "settings.json", R"({"from_a_later_version":[1,2],"theme":"dark"})");
  Settings s = load();
  EXPECT_EQ(s.theme, "dark");
  // The folder is removed after the load, so the save has to create both it and the file, and the
  // modes checked below are the ones the save gives them.
  fs::remove_all(home.data());
  ASSERT_TRUE(save(s).ok());
  fs::path file = home.data() / "settings.json";
  EXPECT_EQ(read_file(file), settings_file_text(s));
  EXPECT_EQ(read_file(file).find("from_a_later_version"), std::string::npos);
  EXPECT_FALSE(fs::exists(home.data() / "settings.json.tmp"));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(home.data().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(load(), s);
}

TEST(SettingsStore, FailedSaveLeavesThePreviousFileAndNoTemporary) {
  TempHome home;
  Settings before;
  before.theme = "dark";
  ASSERT_TRUE(save(before).ok());
  std::string previous = read_file(home.data() / "settings.json");

  // A file size limit below the record's size makes the write fail.
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the write
  // fail with an error that save can return.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // Lowering just the soft limit allows it to be raised again without privileges.
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Settings after;
  after.theme = "light";
  // The limit and the handler are put back before any check, since an ASSERT that fails returns at
  // once and would leave later tests under the 64-byte limit.
  velk::Status st = save(after);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(st.ok());
  EXPECT_FALSE(st.error().message.empty());
  EXPECT_EQ(read_file(home.data() / "settings.json"), previous);
  for (const auto& e : fs::directory_iterator(home.data()))
    EXPECT_EQ(e.path().filename().string().rfind("settings.json.tmp", 0), std::string::npos) << e.path();
}

TEST(SettingsStore, WithoutADataFolderLoadGivesDefaultsAndSaveFails) {
  EnvVar home("HOME"), local("LOCALAPPDATA");
  home.unset();
  local.unset();
  LoadedSettings loaded = load_checked();
  EXPECT_EQ(loaded.settings, Settings{});
  // The flag is no promise that a save will work: no file stands in the way here, yet the save
  // below fails for want of a folder.
  EXPECT_TRUE(loaded.may_write_back);
  velk::Status st = save(Settings{});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "no local data dir to save settings");
}

TEST(SettingsModify, EightConcurrentWritersLoseNoChange) {
  TempHome home;
  using Field = std::string Settings::*;
  // Each thread owns one field, so a writer that saved a stale copy of the record would put back
  // an older value in someone else's field.
  const Field fields[] = {&Settings::ntfy_topic,    &Settings::latest_seen, &Settings::latest_url,
                          &Settings::date_format,   &Settings::theme,       &Settings::surface,
                          &Settings::updates_email, &Settings::report_paper};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // Reading, changing and saving must happen as one step. All threads also append to the
        // same list, so 8 threads times 10 rounds must leave 80 entries; two overlapping changes
        // would lose at least one.
        velk::Status st = modify([&](Settings& s) {
          s.*fields[t] = "writer" + std::to_string(t) + "-" + std::to_string(i);
          s.seen_features.push_back("f" + std::to_string(t) + "-" + std::to_string(i));
        });
        EXPECT_TRUE(st.ok());
      }
    });
  }
  for (auto& th : threads) th.join();
  Settings s = load();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(s.*fields[t], "writer" + std::to_string(t) + "-9");
  EXPECT_EQ(s.seen_features.size(), 80u);
}

TEST(SettingsModify, ChangeErrorsAndValuesPassThrough) {
  TempHome home;
  // The theme is set before the refusal, so the absent file shows that a change returning an error
  // is discarded along with its edits. The return type is spelled out because the lambda returns
  // an Error in one place and an int in the other form below.
  velk::Result<int> refused = modify([](Settings& s) -> velk::Result<int> {
    s.theme = "dark";
    return velk::Error::invalid_input("no such layout");
  });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "no such layout");
  EXPECT_FALSE(fs::exists(home.data() / "settings.json"));
  velk::Result<int> done = modify([](Settings& s) -> velk::Result<int> {
    s.theme = "dark";
    return 7;
  });
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(*done, 7);
  EXPECT_EQ(load().theme, "dark");
}

TEST(PushRecent, NewestFirstWithoutRepeats) {
  std::vector<std::string> list = {"b", "a"};
  // The name is trimmed and then moved to the front, not added twice.
  push_recent(list, " a ", 30);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
  // Repeats are matched by exact case, so "A" and "a" both stay.
  push_recent(list, "A", 30);
  EXPECT_EQ(list, (std::vector<std::string>{"A", "a", "b"}));
  push_recent(list, "   ", 30);
  EXPECT_EQ(list.size(), 3u);
  std::vector<std::string> full;
  // The list starts at its cap with n0 to n29; adding one pushes out n29 and leaves n28 last.
  for (int i = 0; i < 30; ++i) full.push_back("n" + std::to_string(i));
  push_recent(full, "new", 30);
  EXPECT_EQ(full.size(), 30u);
  EXPECT_EQ(full.front(), "new");
  EXPECT_EQ(full.back(), "n28");
}

TEST(CameraSightings, OneLinePerModelCode) {
  TempHome home;
  fs::path file = home.data() / "seen-cameras.tsv";
  // The stored code has spaces around it, so the match below works only if codes read from the
  // file are trimmed as well.
  write_file(file, " ILME-FX6 \tSony FX6\t100\n");
  log_camera_sighting("ILME-FX6", "again");
  log_camera_sighting("  ", "blank");
  EXPECT_EQ(read_file(file), " ILME-FX6 \tSony FX6\t100\n");
  // A tab separates fields and a newline ends a line, so both become spaces inside the values; the
  // code is trimmed too, giving "EOS R5".
  log_camera_sighting(" EOS\tR5 ", "Canon\nR5");
  std::string text = read_file(file);
  std::string added = text.substr(std::string(" ILME-FX6 \tSony FX6\t100\n").size());
  EXPECT_EQ(added.rfind("EOS R5\tCanon R5\t", 0), 0u) << added;
  EXPECT_EQ(added.back(), '\n');
  // The cleaned code is what gets compared, so this counts as the same model and adds no line.
  log_camera_sighting("EOS R5", "x");
  EXPECT_EQ(read_file(file), text);
}

TEST(ObsoleteKey, RemovedOnlyWhenAFile) {
  TempHome home;
  write_file(home.data() / "gemini.key", "secret");
  remove_obsolete_gemini_key();
  EXPECT_FALSE(fs::exists(home.data() / "gemini.key"));
  // The same name is now a folder with a file in it, which the removal must leave alone.
  write_file(home.data() / "gemini.key" / "kept", "x");
  remove_obsolete_gemini_key();
  EXPECT_TRUE(fs::exists(home.data() / "gemini.key" / "kept"));
}

}  // namespace
}  // namespace offload_app::settings
