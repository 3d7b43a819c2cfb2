// The settings commands through the dispatcher, against a scratch data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <optional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "app/commands/drive_hide_key.h"
#include "app/history/history.h"
#include "app/settings/settings_store.h"
#include "app/temp_home.h"
#include "app/commands/command_call.h"
#include "engine/volume/volume_serial.h"

namespace torvel_offload {
namespace {

namespace fs = std::filesystem;
namespace settings = offload_app::settings;
using test::call;
using test::error_of;
using velk::test::TempHome;

// A scratch home on /dev/shm, for tests that save the settings many times.
class MemoryHome {
 public:
  // The process id keeps test programs running side by side apart. A folder left by an earlier
  // process with the same id is cleared first. LOCALAPPDATA is unset so that HOME decides where
  // the data folder lies.
  MemoryHome() : dir_("/dev/shm/velk-test-" + std::to_string(::getpid())) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    home_.set(dir_.string());
    local_.unset();
  }
  ~MemoryHome() {
    // The error_code form is used because an exception leaving a destructor would end the program.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

 private:
  fs::path dir_;
  velk::test::EnvVar home_{"HOME"}, local_{"LOCALAPPDATA"};
};

// Reads the settings straight from the store, so a test can compare what a command replied with
// what was really saved.
Json stored() { return settings::settings_to_json(settings::load()); }

// Changes settings without going through a command. ASSERT_TRUE needs a function returning void,
// and a failure in here leaves only this helper, not the calling test.
void store(const std::function<void(settings::Settings&)>& change) {
  ASSERT_TRUE(settings::modify(change).ok());
}

TEST(LoadSettings, RepliesEveryKeyInRecordOrder) {
  TempHome home;
  store([](settings::Settings& s) { s.theme = "dark"; });
  auto reply = call("load_settings");
  ASSERT_TRUE(reply.ok()) << error_of(reply);
  // A new setting changes this count, and one added at either end also changes the first or last
  // key checked below.
  ASSERT_EQ(reply->size(), 35u);
  std::vector<std::string> keys;
  for (auto it = reply->begin(); it != reply->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys.front(), "destinations");
  EXPECT_EQ(keys.back(), "report_paper");
  EXPECT_EQ(*reply, stored());
  EXPECT_EQ((*reply)["theme"], "dark");
}

TEST(SettingsSetters, StoreWhatTheValueRulesSay) {
  // Most rows pair a command with the value it must store. The names are case-sensitive, so "Dark"
  // falls back to "system", while card contents are trimmed and lowercased first: " CLIPS " is
  // stored as "media".
  struct Case {
    const char* command;
    Json args;
    const char* key;
    Json value;
    // Stays null when the command has no second key to check. set_queue_mode, for instance, keeps
    // auto_queue in step: true for "join", false for "wait" and "after".
    const char* key2 = nullptr;  // a second key the command writes
    Json value2 = nullptr;
  } cases[] = {
      {"set_theme", {{"theme", "dark"}}, "theme", "dark"},
      {"set_theme", {{"theme", "light"}}, "theme", "light"},
      {"set_theme", {{"theme", "Dark"}}, "theme", "system"},
      {"set_theme", {{"theme", " dark"}}, "theme", "system"},
      {"set_surface", {{"surface", "matte"}}, "surface", "matte"},
      {"set_surface", {{"surface", "Matte"}}, "surface", "flat"},
      {"set_report_paper", {{"paper", "letter"}}, "report_paper", "letter"},
      {"set_report_paper", {{"paper", "legal"}}, "report_paper", "a4"},
      {"set_queue_mode", {{"mode", "wait"}}, "queue_mode", "wait", "auto_queue", false},
      {"set_queue_mode", {{"mode", "after"}}, "queue_mode", "after", "auto_queue", false},
      {"set_queue_mode", {{"mode", "join"}}, "queue_mode", "join", "auto_queue", true},
      {"set_queue_mode", {{"mode", ""}}, "queue_mode", "join", "auto_queue", true},
      {"set_cards_at_a_time", {{"mode", "one"}}, "cards_at_a_time", "one"},
      {"set_cards_at_a_time", {{"mode", "ONE"}}, "cards_at_a_time", "all"},
      {"set_date_format", {{"format", "yymmdd"}}, "date_format", "yymmdd"},
      {"set_date_format", {{"format", "ddmmyyyy"}}, "date_format", "ddmmyyyy"},
      {"set_date_format", {{"format", "YYMMDD"}}, "date_format", ""},
      {"set_card_contents", {{"contents", " CLIPS "}}, "card_contents", "media"},
      {"set_card_contents", {{"contents", "media"}}, "card_contents", "media"},
      {"set_card_contents", {{"contents", ""}}, "card_contents", "full"},
      {"set_fake_format", {{"enabled", true}}, "fake_format", true},
      {"set_wrap_single_copy", {{"enabled", true}}, "wrap_single_copy", true},
      {"set_card_log", {{"enabled", true}}, "card_log", true},
      {"set_card_log", {{"enabled", false}}, "card_log", false},
      {"set_setup_done", {{"done", true}}, "setup_done", true},
      {"set_updates_asked", {{"asked", true}}, "updates_asked", true},
      {"set_updates_asked", {{"asked", false}}, "updates_asked", false},
      {"set_updates_email", {{"email", ""}}, "updates_email", "", "updates_asked", true},
      {"set_updates_email", {{"email", " A@b "}}, "updates_email", " A@b ", "updates_asked", true},
      {"save_ntfy_topic", {{"topic", " \tcrew-alerts\n"}}, "ntfy_topic", "crew-alerts"},
      {"set_rated", {{"rated", false}}, "rated", false, "rate_asked_at", 7},
      {"set_rated", {{"rated", true}}, "rated", true, "rate_asked_at", 7},
  };
  TempHome home;
  // A count of 7 makes the set_rated rows telling: rate_asked_at must take over this number,
  // whether the answer was true or false.
  store([](settings::Settings& s) { s.verified_offloads = 7; });
  // All rows share one home, so each starts from what the earlier ones saved. That is why a
  // fallback row follows a row with another value: "Dark" has to replace "light", not merely leave
  // a default in place.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    auto reply = call(c.command, c.args);
    ASSERT_TRUE(reply.ok()) << error_of(reply);
    EXPECT_EQ(*reply, Json(nullptr));
    Json now = stored();
    EXPECT_EQ(now[c.key], c.value);
    if (c.key2) {
      EXPECT_EQ(now[c.key2], c.value2);
    }
  }
  // The file holds the alert topic: owner-only, and no temporary file left.
  struct stat st{};
  ASSERT_EQ(::stat((home.data() / "settings.json").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions, where 0600 is read and write for
  // the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(home.data() / "settings.json.tmp"));
}

TEST(SettingsSetters, ArgumentsOfTheWrongKindAreRefusedBeforeAnythingIsWritten) {
  TempHome home;
  EXPECT_EQ(error_of(call("set_fake_format", {{"enabled", "yes"}})),
            "invalid args `enabled` for command `set_fake_format`: invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(error_of(call("set_theme", Json::object())),
            "invalid args `theme` for command `set_theme`: command set_theme missing required key theme");
  // The file did not exist before, so its absence shows that neither refused command saved
  // anything.
  EXPECT_FALSE(fs::exists(home.data() / "settings.json"));
}

// Every command that changes the settings, with arguments it accepts.
const std::vector<std::pair<const char*, Json>>& every_writer() {
  // Kept by hand: a new command that changes settings needs a row here, or the test of unreadable
  // settings will not cover it. Rows that would change nothing, such as removing an empty list of
  // installers, count too.
  static const std::vector<std::pair<const char*, Json>> writers = {
      {"set_theme", {{"theme", "dark"}}},
      {"set_surface", {{"surface", "matte"}}},
      {"set_report_paper", {{"paper", "letter"}}},
      {"set_queue_mode", {{"mode", "wait"}}},
      {"set_cards_at_a_time", {{"mode", "one"}}},
      {"set_date_format", {{"format", "yymmdd"}}},
      {"set_card_contents", {{"contents", "media"}}},
      {"set_fake_format", {{"enabled", true}}},
      {"set_wrap_single_copy", {{"enabled", true}}},
      {"set_card_log", {{"enabled", true}}},
      {"set_setup_done", {{"done", true}}},
      {"set_updates_asked", {{"asked", true}}},
      {"set_updates_email", {{"email", "a@b"}}},
      {"set_rated", {{"rated", true}}},
      {"save_ntfy_topic", {{"topic", "t"}}},
      {"note_verified_offload", Json::object()},
      {"clear_history", Json::object()},
      {"hide_drive", {{"path", "/proc"}, {"label", "P"}}},
      {"unhide_drive", {{"key", "path:/proc"}}},
      {"set_usual_destinations", {{"paths", {"/a"}}}},
      {"remember_session", {{"destinations", {"/a"}}, {"client", "c"}, {"project", "p"}}},
      {"mark_features_seen", {{"ids", {"x"}}}},
      {"save_custom_layout", {{"name", "Mine"}, {"pattern", "{card}"}}},
      {"delete_custom_layout", {{"name", "Mine"}}},
      {"set_hidden_layouts", {{"names", {"full"}}}},
      {"set_layout_preset", {{"preset", "simple"}}},
      {"remove_installers", {{"paths", Json::array()}}},
      {"mark_installers_offered", {{"names", {"velk_1_aarch64.dmg"}}}},
  };
  return writers;
}

TEST(SettingsSetters, UnreadableSettingsAreNeverWrittenOver) {
  TempHome home;
  // Bytes that are not UTF-8: the file exists but cannot be read as settings.
  const std::string damaged = "{\"theme\": \"dark\xFF\"}";
  velk::test::write_file(home.data() / "settings.json", damaged);
  for (const auto& [command, args] : every_writer()) {
    auto reply = call(command, args);
    // Each command must answer with this error instead of starting from defaults, because saving
    // those would wipe out the user's file.
    EXPECT_EQ(error_of(reply), settings::kSettingsUnreadable) << command;
  }
  EXPECT_EQ(velk::test::read_file(home.data() / "settings.json"), damaged);
  EXPECT_FALSE(fs::exists(home.data() / "settings.json.tmp"));
  // Reading still works, from the defaults.
  auto loaded = call("load_settings");
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ((*loaded)["theme"], "system");
}

// Unlike the damaged bytes above, this text is readable but not JSON. The old file is kept under a
// settings.corrupt- name, and the change is saved into a new one.
TEST(SettingsSetters, AnUnparsableFileIsSetAsideAndTheChangeSaved) {
  TempHome home;
  velk::test::write_file(home.data() / "settings.json", "{not json");
  ASSERT_TRUE(call("set_theme", {{"theme", "dark"}}).ok());
  EXPECT_EQ(settings::load().theme, "dark");
  bool kept = false;
  for (const auto& e : fs::directory_iterator(home.data()))
    kept = kept || e.path().filename().string().starts_with("settings.corrupt-");
  EXPECT_TRUE(kept);
}

TEST(VerifiedOffloads, CountsUpAndSaturates) {
  TempHome home;
  EXPECT_EQ(*call("note_verified_offload"), Json(1));
  EXPECT_EQ(*call("note_verified_offload"), Json(2));
  // Starts at the largest 64-bit value, where one more would wrap round to 0. The count has to
  // stay at the top instead.
  store([](settings::Settings& s) { s.verified_offloads = std::numeric_limits<std::uint64_t>::max(); });
  EXPECT_EQ(*call("note_verified_offload"), Json(std::numeric_limits<std::uint64_t>::max()));
  EXPECT_EQ(settings::load().verified_offloads, std::numeric_limits<std::uint64_t>::max());
}

TEST(RememberedNames, ClearHistoryCountsAndEmptiesBothListsOnly) {
  TempHome home;
  store([](settings::Settings& s) {
    s.clients = {"a", "b", "c"};
    s.projects = {"x", "y"};
    s.destinations = {"/d"};
  });
  offload_app::history::Entry entry;
  entry.card = "A001";
  offload_app::history::record(entry);
  // Three clients and two projects make 5. Destinations and the offload history are neither
  // counted nor cleared.
  EXPECT_EQ(*call("clear_history"), Json(5));
  settings::Settings s = settings::load();
  EXPECT_TRUE(s.clients.empty());
  EXPECT_TRUE(s.projects.empty());
  EXPECT_EQ(s.destinations, std::vector<std::string>{"/d"});
  EXPECT_EQ(offload_app::history::read(0).size(), 1u);
}

TEST(RememberedNames, RememberSessionPushesTrimmedNamesAndReplacesDestinations) {
  TempHome home;
  store([](settings::Settings& s) {
    s.clients = {"Acme", "acme"};
    s.projects = {"Spot"};
  });
  ASSERT_TRUE(call("remember_session", {{"destinations", {" /b ", "/a", "/a"}}, {"client", "  acme "}, {"project", " "}}).ok());
  settings::Settings s = settings::load();
  // "  acme " is trimmed and then matched exactly, so the existing "acme" moves to the front and
  // "Acme" stays as a name of its own. The blank project adds nothing.
  EXPECT_EQ(s.clients, (std::vector<std::string>{"acme", "Acme"}));
  EXPECT_EQ(s.projects, std::vector<std::string>{"Spot"});
  // Destinations replace the old list just as sent, with spaces and repeats.
  EXPECT_EQ(s.destinations, (std::vector<std::string>{" /b ", "/a", "/a"}));

  // Pushes c0 to c30, 31 names, into a list that holds 30. The newest stands first, so c30 leads,
  // c1 is last, and c0 has dropped out together with the two Acme spellings.
  for (int i = 0; i < 31; ++i)
    ASSERT_TRUE(call("remember_session", {{"destinations", Json::array()}, {"client", "c" + std::to_string(i)}, {"project", ""}}).ok());
  s = settings::load();
  ASSERT_EQ(s.clients.size(), 30u);
  EXPECT_EQ(s.clients.front(), "c30");
  EXPECT_EQ(s.clients.back(), "c1");
}

TEST(RememberedNames, UsualDestinationsAreTrimmedWithoutBlanksOrRepeats) {
  TempHome home;
  // Trimming comes before the search for repeats: " /Volumes/A " turns into "/Volumes/A", and the
  // second entry is then a repeat. The reply is the cleaned list, the same as the one saved.
  auto reply = call("set_usual_destinations", {{"paths", {" /Volumes/A ", "/Volumes/A", "", "  ", "/Volumes/B"}}});
  ASSERT_TRUE(reply.ok()) << error_of(reply);
  const std::vector<std::string> want = {"/Volumes/A", "/Volumes/B"};
  EXPECT_EQ(*reply, Json(want));
  EXPECT_EQ(settings::load().usual_destinations, want);
}

TEST(RememberedNames, SeenFeaturesKeepTheirOrderAndGainNewIdsOnce) {
  TempHome home;
  store([](settings::Settings& s) { s.seen_features = {"b"}; });
  ASSERT_TRUE(call("mark_features_seen", {{"ids", {"a", "a", "b", " b"}}}).ok());
  // Ids are compared as sent, without trimming, so " b" is new although "b" was already there.
  EXPECT_EQ(settings::load().seen_features, (std::vector<std::string>{"b", "a", " b"}));
}

TEST(HiddenDrives, KeyIsTheVolumeSerialOrThePathAsSent) {
  EXPECT_EQ(hide_key_of("/media/x", 0xABCDEFull), "vol:abcdef");
  // The serial is written in lowercase hex without padding, so the leading zero of 0x01 is lost.
  // Padding it would change the keys already saved.
  EXPECT_EQ(hide_key_of("/media/x", 0x0102030405060708ull), "vol:102030405060708");
  EXPECT_EQ(hide_key_of("/media/x/", std::nullopt), "path:/media/x/");

  TempHome home;
  // /proc has no volume serial: the path is the key, exactly as sent.
  ASSERT_TRUE(call("hide_drive", {{"path", "/proc"}, {"label", "First"}}).ok());
  // The same key a second time adds no entry and keeps the label "First". The trailing slash in
  // the next call makes a different key.
  ASSERT_TRUE(call("hide_drive", {{"path", "/proc"}, {"label", "Second"}}).ok());
  ASSERT_TRUE(call("hide_drive", {{"path", "/proc/"}, {"label", "Slash"}}).ok());
  std::vector<settings::HiddenDrive> want = {{"path:/proc", "First"}, {"path:/proc/", "Slash"}};
  EXPECT_EQ(settings::load().hidden_drives, want);

  // A folder on a volume with a serial is keyed by the serial.
  if (auto serial = offload_core::volume::volume_serial(home.home())) {
    ASSERT_TRUE(call("hide_drive", {{"path", home.home().string()}, {"label", "Work"}}).ok());
    // With a serial the path plays no part in the key, so it can be left blank here.
    want.push_back({hide_key_of("", serial), "Work"});
    EXPECT_EQ(settings::load().hidden_drives, want);
    EXPECT_TRUE(want.back().key.starts_with("vol:"));
  }

  ASSERT_TRUE(call("unhide_drive", {{"key", "path:/proc"}}).ok());
  // Unhiding a key that is not in the list succeeds and changes nothing.
  ASSERT_TRUE(call("unhide_drive", {{"key", "path:/nothing"}}).ok());
  want.erase(want.begin());
  EXPECT_EQ(settings::load().hidden_drives, want);
}

TEST(OffloadHistory, DefaultLimitIs300AndZeroMeansAll) {
  TempHome home;
  std::string lines;
  // Writes C0 to C304 with the oldest first, as the history file grows. Replies start with the
  // newest, so C304 is element 0.
  for (int i = 0; i < 305; ++i) {
    offload_app::history::Entry e;
    e.card = "C" + std::to_string(i);
    lines += offload_app::history::entry_to_json(e).dump() + "\n";
  }
  velk::test::write_file(home.data() / "history.jsonl", lines);
  auto some = call("offload_history");
  ASSERT_TRUE(some.ok()) << error_of(some);
  ASSERT_EQ(some->size(), 300u);
  EXPECT_EQ((*some)[0]["card"], "C304");
  // An explicit null counts as no limit given and falls back to 300, while 0 lifts the limit.
  EXPECT_EQ(call("offload_history", {{"limit", nullptr}})->size(), 300u);
  EXPECT_EQ(call("offload_history", {{"limit", 0}})->size(), 305u);
  EXPECT_EQ(call("offload_history", {{"limit", 2}})->size(), 2u);

  ASSERT_TRUE(call("clear_offload_history").ok());
  EXPECT_FALSE(fs::exists(home.data() / "history.jsonl"));
  EXPECT_EQ(*call("offload_history"), Json::array());
  EXPECT_TRUE(call("clear_offload_history").ok());  // nothing left to clear is no error
}

// Two writers that each load, change and save: with one locked
// read-change-write neither loses the other's change.
TEST(SettingsWriters, TwoWritersOnTwoThreadsLoseNothing) {
  // Every save flushes to the drive; a memory file system keeps the two
  // thousand saves quick without changing what the lock has to do.
  std::optional<TempHome> on_disk;
  // Both homes are declared outside the if, so the one that is filled lasts until the test ends.
  std::optional<MemoryHome> in_memory;
  if (fs::is_directory("/dev/shm")) in_memory.emplace();
  else on_disk.emplace();
  constexpr int kRounds = 1000;
  // The two threads change different fields of the same settings file. If one saved a copy loaded
  // before the other's save, a count or an id would vanish and the totals below would fall short
  // of 1000.
  std::thread counter([] {
    for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(call("note_verified_offload").ok());
  });
  std::thread marker([] {
    for (int i = 0; i < kRounds; ++i)
      ASSERT_TRUE(call("mark_features_seen", {{"ids", {"f" + std::to_string(i)}}}).ok());
  });
  counter.join();
  marker.join();
  settings::Settings s = settings::load();
  EXPECT_EQ(s.verified_offloads, static_cast<std::uint64_t>(kRounds));
  // Every round sends a different id, f0 to f999, so a missing one shows in the size.
  EXPECT_EQ(s.seen_features.size(), static_cast<std::size_t>(kRounds));
}

}  // namespace
}  // namespace torvel_offload
