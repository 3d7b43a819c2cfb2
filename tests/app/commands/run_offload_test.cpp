/*
 * Runs offloads of a small two-photo card into scratch folders and checks the reply, the progress
 * events, the history and the sentences of refused runs. The RunOffload fixture points the data
 * folder at scratch space through environment variables, and request() builds a valid request that
 * a test then bends. Some tests call run_offload_blocking directly, others go through the
 * dispatcher as the page does. Pause, resume and cancel find a run by its token. The decoding and
 * same-card tests need no fixture, because they copy nothing.
 */
#include "app/commands/run_offload.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <mutex>
#include <thread>

#include "app/card_log/card_log.h"
#include "app/commands/command_call.h"
#include "app/commands/run_registries.h"
#include "app/commands/same_card.h"
#include "app/history/history.h"
#include "app/settings/data_dir.h"
#include "app/settings/settings_store.h"
#include "engine/card/card_fingerprint.h"
#include "engine/volume/volume_serial.h"
#include "support/faulty_file_io.h"
#include "support/real_mounts.h"
#include "support/scratch.h"

namespace torvel_offload {
namespace {

namespace fs = std::filesystem;

// Collects events; thread-safe.
class RecordingSink final : public EventSink {
 public:
  // The run may emit from its own thread while the test thread polls phases(), so both take the
  // same mutex.
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard lock(mutex);
    events.push_back({event, payload});
  }
  // Folds neighbouring events of one phase into a single entry, so copy, copy, paused, copy gives
  // copy, paused, copy. A phase that comes back later is listed again. Each payload has to carry a
  // string under `phase`.
  std::vector<std::string> phases() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (auto& [name, p] : events)
      if (out.empty() || out.back() != p["phase"]) out.push_back(p["phase"]);
    return out;
  }
  // Guards events. A test may read events without it once the run has returned, since nothing
  // emits any more.
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> events;
};

// Gives each test a card folder with two photos, two empty destinations and a data folder of its
// own.
class RunOffload : public ::testing::Test {
 protected:
  void SetUp() override {
    // The data folder (history, card log, registry) lives in the scratch folder.
    ::setenv("LOCALAPPDATA", (dir_ / "appdata").c_str(), 1);
    ::setenv("TORVEL_OFFLOAD_REGISTRY", (dir_ / "registry.tsv").c_str(), 1);
    // The two photos differ in size and content, 300000 and 200000 bytes, so neither can pass for
    // the other.
    velk::test::write_file(dir_ / "card/DCIM/100TEST/IMG_0001.JPG", std::string(300000, 'a'));
    velk::test::write_file(dir_ / "card/DCIM/100TEST/IMG_0002.JPG", std::string(200000, 'b'));
    fs::create_directories(dir_ / "d1");
    fs::create_directories(dir_ / "d2");
  }
  // setenv changes the whole process, so the variables are removed here. Otherwise later tests
  // would be sent to a scratch folder that is already gone.
  void TearDown() override {
    ::unsetenv("LOCALAPPDATA");
    ::unsetenv("TORVEL_OFFLOAD_REGISTRY");
  }
  // With the default layout this request lands in d1/Acme/2026-12-17_Spot/Cam/A001, and likewise
  // under d2. Fields left unset keep the defaults of OffloadReq. Each test passes a token of its
  // own because runs are looked up by token.
  OffloadReq request(const std::string& token) {
    OffloadReq q;
    q.token = token;
    q.source = (dir_ / "card").string();
    q.client = "Acme";
    q.project = "Spot";
    q.date = "2026-12-17";
    q.camera = "Cam";
    q.card = "A001";
    q.destinations = {(dir_ / "d1").string(), (dir_ / "d2").string()};
    return q;
  }
  // Built before SetUp and destroyed after TearDown, so the paths the environment variables name
  // exist for the whole test.
  velk::test::ScratchDir dir_;
};

// A request may come as an object or as a positional array. Both forms have to decode, and the
// error sentences are compared in full because they reach the caller as they are.
TEST(OffloadReqDecoding, ObjectArrayDefaultsAndErrors) {
  Json full = {{"token", "card-1"}, {"source", "/s"},   {"client", "c"},  {"project", "p"}, {"date", "2026-01-02"},
               {"camera", "cam"},   {"card", "A001"}, {"destinations", Json::array({"/d"})}};
  auto q = decode_offload_req(full);
  ASSERT_TRUE(q.ok());
  // filter_known, label and expect_card were left out of the object, so these are the defaults.
  EXPECT_FALSE(q->filter_known);
  EXPECT_EQ(q->label, "");
  EXPECT_FALSE(q->expect_card.has_value());

  // Position decides the meaning here: the eighth element is the destinations list and the ninth,
  // `true`, is filter_known. Reordering the fields of the request would break callers of this
  // form.
  auto arr = decode_offload_req(Json::array({"t", "/s", "c", "p", "d", "cam", "A", Json::array({"/d"}), true}));
  ASSERT_TRUE(arr.ok());
  EXPECT_TRUE(arr->filter_known);

  // Each bad request starts from a copy of the full one, so a single fault decides the message.
  Json missing = full;
  missing.erase("token");
  EXPECT_EQ(decode_offload_req(missing).error().message, "missing field `token`");
  Json wrong = full;
  wrong["filter_known"] = "yes";
  EXPECT_EQ(decode_offload_req(wrong).error().message, "invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(decode_offload_req(Json(5)).error().message, "invalid type: integer `5`, expected struct OffloadReq");

  Json with_card = full;
  // The array form of expect_card starts with the serial and the name. Here it stops after two
  // elements, and the missing total_bytes becomes 0.
  with_card["expect_card"] = Json::array({"123", nullptr});
  auto card = decode_offload_req(with_card);
  ASSERT_TRUE(card.ok());
  EXPECT_EQ(card->expect_card->serial, "123");
  EXPECT_EQ(card->expect_card->total_bytes, 0u);
}

TEST(SameCard, ComparesSerialThenNameSizeAndListing) {
  velk::test::ScratchDir dir;
  // The facts about a card are passed in as functions, so the test needs no real volume. This card
  // answers serial 42, name CARD, 1000 bytes and listing aa.
  CardFacts facts{[](const fs::path&) { return std::optional<std::uint64_t>(42); },
                  [](const fs::path&) { return std::optional<std::string>("CARD"); },
                  [](const fs::path&) { return std::optional<std::uint64_t>(1000); },
                  [](const fs::path&) { return std::optional<std::string>("aa"); }};
  // The same card without a readable serial, which makes the comparison fall back to the name and
  // the listing.
  CardFacts no_serial = facts;
  no_serial.serial = [](const fs::path&) { return std::optional<std::uint64_t>(); };
  // Cuts the reason out of the refusal: "(what is on it differs)" becomes "what is on it". No
  // message means the card was accepted and gives an empty word, and a message without a bracket
  // is returned whole.
  auto word = [](const std::optional<std::string>& msg) -> std::string {
    if (!msg) return "";
    auto open = msg->find('('), close = msg->find(" differs)");
    return open == std::string::npos ? *msg : msg->substr(open + 1, close - open - 1);
  };
  // The expectation lists serial, name, total bytes and listing. A total of 0 means no size was
  // noted: the first case passes although the card holds 1000 bytes. The third case shows that a
  // matching serial does not skip the size, as 999 against 1000 is still refused.
  struct Case {
    ExpectCard expect;
    const CardFacts* facts;
    std::string result;
  } cases[] = {
      {{"42", "OTHER", 0, std::nullopt}, &facts, ""},             // a serial match skips the name
      {{"43", "CARD", 0, std::nullopt}, &facts, "serial number"},
      {{"42", "CARD", 999, std::nullopt}, &facts, "size"},
      {{"", "CARD", 1000, "bb"}, &facts, "what is on it"},        // no serial given: the listing decides
      {{"4x2", "CARD", 1000, "bb"}, &facts, ""},                  // not a number; the card has a serial
      {{" +42 ", "CARD", 1000, "bb"}, &facts, ""},
      {{"42", "OTHER", 0, std::nullopt}, &no_serial, "name"},
      {{std::nullopt, std::nullopt, 0, "aa"}, &no_serial, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(word(same_card_as_set_up(dir.path(), c.expect, *c.facts)), c.result) << c.expect.serial.value_or("-");
  // The empty expectation asks for nothing, so the refusal comes from the missing folder alone.
  EXPECT_EQ(*same_card_as_set_up(dir / "gone", ExpectCard{}, facts), "the card is not plugged in. Nothing was copied");
}

TEST_F(RunOffload, ReportsProgressRepliesAndRecordsHistory) {
  auto sink = std::make_shared<RecordingSink>();
  auto reply = run_offload_blocking(request("card-ok"), sink);
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  const Json& r = *reply;
  EXPECT_EQ(r["total_files"], 2);
  // dest_verified counts destinations, not files. It is 2 because both d1 and d2 were checked.
  EXPECT_EQ(r["dest_verified"], 2);
  EXPECT_EQ(r["dest_count"], 2);
  EXPECT_EQ(r["contents"], "full");
  EXPECT_EQ(r["media_files"], 2);
  // card_dir and manifest_dir in the reply point into the first destination. The other
  // destinations are described in the destinations array.
  const std::string card_dir = (dir_ / "d1/Acme/2026-12-17_Spot/Cam/A001").string();
  EXPECT_EQ(r["card_dir"], card_dir);
  EXPECT_EQ(r["manifest_dir"], card_dir + "/_verification");
  // The session folder ends above the camera and card levels, so several cards of one shoot share
  // it.
  EXPECT_EQ(r["destinations"][1]["session_dir"], (dir_ / "d2/Acme/2026-12-17_Spot").string());
  // The keys are compared as a sequence, so a moved key fails just like a missing one. This relies
  // on Json keeping insertion order, as the list is not alphabetical.
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"safety", "total_files", "total_bytes", "skipped", "filtered",
                                            "dest_verified", "dest_count", "destinations", "warnings", "manifest_dir",
                                            "card_dir", "clips_dir", "contents", "clip_files", "renamed_bundles",
                                            "left_on_card", "media_files"}));
  ASSERT_FALSE(sink->events.empty());
  EXPECT_EQ(sink->events.front().first, "offload-progress");
  EXPECT_EQ(sink->events.front().second["token"], "card-ok");

  auto history = offload_app::history::read(0);
  // One run writes one history entry, whatever the number of destinations. A limit of 0 reads the
  // whole history.
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].card, "A001");
  EXPECT_EQ(history[0].verified, 2u);
  EXPECT_EQ(history[0].folders.size(), 2u);
  // The camera registry went to both destinations.
  EXPECT_TRUE(fs::exists(dir_ / "d1/.torvel-offload/camera-registry.tsv"));
}

// The card log needs a card with a volume serial: a real file system of its own.
TEST_F(RunOffload, CardLogNamesTheDestinationAndFilterKnownLeavesLoggedFilesOut) {
  // Mounting depends on the machine, so a missing ability skips the test instead of failing it.
  if (auto why = velk::test::RealMounts::unavailable(); !why.empty()) GTEST_SKIP() << why;
  velk::test::RealMounts mounts;
  const fs::path card = dir_ / "ext4-card";
  if (auto why = mounts.mount_ext4_image(dir_ / "card.img", card); !why.empty()) GTEST_SKIP() << why;
  const auto serial = offload_core::volume::volume_serial(card);
  ASSERT_TRUE(serial.has_value());
  // The photos are written after the mount. Written earlier, they would lie hidden under the
  // mounted file system.
  velk::test::write_file(card / "DCIM/100TEST/IMG_0001.JPG", std::string(300000, 'a'));
  velk::test::write_file(card / "DCIM/100TEST/IMG_0002.JPG", std::string(200000, 'b'));
  offload_app::settings::Settings on;
  on.card_log = true;  // the on-card log too, which the filtered count leaves out
  ASSERT_TRUE(offload_app::settings::save(on).ok());

  auto first = request("card-first");
  first.source = card.string();
  // A path ending in a slash has an empty last component, yet the log must still name the
  // destination "d1".
  first.destinations[0] += "/";  // as a folder picker may give it
  auto reply = run_offload_blocking(first, no_window());
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  offload_app::card_log::Log log;
  // The log in the data folder is found by the serial of the volume, which is why the serial had
  // to be read first.
  offload_app::card_log::parse_into(
      velk::test::read_file(offload_app::card_log::data_log_path(*offload_app::settings::data_dir(), *serial)), log,
      std::nullopt);
  // One entry for each photo. Two destinations were written, and the entry names the first.
  ASSERT_EQ(log.size(), 2u);
  for (const auto& [path, entry] : log) EXPECT_EQ(entry.dest, "d1") << path;
  ASSERT_TRUE(fs::is_regular_file(card / ".velk-offload-log"));

  // Unknown to the log, so this is the one photo the second run has left to copy.
  velk::test::write_file(card / "DCIM/100TEST/IMG_0003.JPG", std::string(1000, 'c'));
  auto again = request("card-again");
  again.source = card.string();
  again.filter_known = true;
  // d3 is new and empty. The two photos can be left out only because the log knows them, not
  // because copies already lie at the destination.
  again.destinations = {(dir_ / "d3").string()};
  fs::create_directories(dir_ / "d3");
  reply = run_offload_blocking(again, no_window());
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  // The card now holds three photos and the log file. One photo is copied and two are filtered, so
  // the log shows up in neither count.
  EXPECT_EQ((*reply)["total_files"], 1);
  EXPECT_EQ((*reply)["filtered"], 2);  // the two known photos, not the log itself
  // One destination means one copy, which the reply calls "single".
  EXPECT_EQ((*reply)["safety"], "single");
}

// run_offload as the page calls it: the identity check of expect_card runs
// before anything is copied.
TEST_F(RunOffload, ExpectCardThroughTheDispatcher) {
  const fs::path card = dir_ / "card";
  const auto fingerprint = offload_core::card::listing_fingerprint(card);
  ASSERT_TRUE(fingerprint.has_value());
  const std::string other(32, '0');
  // Sends a request through the dispatcher and waits for the answer. The promise works whether
  // resolve is called before dispatch_command returns or later from another thread, and get()
  // keeps the captured locals alive until the reply is there.
  auto run = [&](const std::string& source, const Json& expect_card) {
    Json req = {{"token", "card-expect"}, {"source", source}, {"client", "Acme"}, {"project", "Spot"},
                {"date", "2026-12-17"}, {"camera", "Cam"}, {"card", "A001"},
                {"destinations", Json::array({(dir_ / "d1").string()})}, {"expect_card", expect_card}};
    std::promise<velk::Result<Json>> reply;
    Invocation inv;
    inv.command = "run_offload";
    inv.args = {{"req", req}};
    inv.resolve = [&](velk::Result<Json> r) { reply.set_value(std::move(r)); };
    dispatch_command(std::move(inv));
    return reply.get_future().get();
  };
  // Only the listing is given, so neither serial, name nor size can decide the outcome.
  auto moved = run(card.string(), {{"listing", other}});
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().message,
            "this is not the card that was set up here: a different card is in the reader now (what is on it "
            "differs). Nothing was copied. Put the right card back in, or set this one up as a new card");
  // The fingerprint is the right one, so the refusal can come only from the folder that does not
  // exist.
  auto gone = run((dir_ / "pulled").string(), {{"listing", *fingerprint}});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message, "the card is not plugged in. Nothing was copied");
  // A byte count cannot be negative, so decoding fails before the command starts. Only the front
  // of the message is compared, with rfind at position 0 as a starts-with test.
  auto bad = run(card.string(), {{"total_bytes", -1}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message.rfind("invalid args `req` for command `run_offload`: ", 0), 0u)
      << bad.error().message;
  // Checked before the accepted run below, which fills d1 and writes history.
  EXPECT_TRUE(fs::is_empty(dir_ / "d1"));
  EXPECT_TRUE(offload_app::history::read(0).empty());

  // The positional form again: no serial, no name, a total of 0 that is not compared, and the
  // matching listing.
  auto same = run(card.string(), Json::array({nullptr, nullptr, 0, *fingerprint}));
  ASSERT_TRUE(same.ok()) << same.error().message;
  EXPECT_EQ((*same)["dest_verified"], 1);
}

TEST_F(RunOffload, BadLayoutIsRefusedBeforeAnyCopy) {
  auto q = request("card-layout");
  // Nothing but separators, so splitting the layout leaves no folder level to create.
  q.layout = "///";
  auto reply = run_offload_blocking(q, no_window());
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().message, "the folder layout cannot be used: the layout has no folder levels");
  EXPECT_TRUE(fs::is_empty(dir_ / "d1"));
  EXPECT_TRUE(offload_app::history::read(0).empty());
}

// The folder preview and the run follow one naming rule: for the same
// values the preview refuses with the run's own sentence (and the run copies
// nothing), and what the preview shows is the card folder the run makes.
TEST_F(RunOffload, ThePreviewRefusesWhatTheRunRefusesWithItsWords) {
  // One row is sent to both render_layout and run_offload, and both must answer with the same
  // sentence.
  struct Case {
    std::string what;
    std::string pattern;
    Json values;  // on top of the request's
    std::string sentence;
  } cases[] = {
      {"a client holding a separator", "{client}/{card}", {{"client", "AC/DC"}},
       "client must not contain a path separator or drive: 'AC/DC'"},
      {"a card name the run refuses", "{card}", {{"card", "A:1"}}, "card must not contain a path separator or drive: 'A:1'"},
      {"a reserved card name", "{card}", {{"card", "CON"}}, "card is a reserved name: 'CON'"},
      {"a shoot name ending in a dot", "{date}_{project}/{card}", {{"project", "Spot."}},
       "project must not start/end with a space or end with '.': 'Spot.'"},
      {"a label with a question mark", "{camera} {label}/{card}", {{"label", "A?"}},
       "label contains an invalid character: 'A?'"},
      {"no folder at all", "{client}", {{"client", ""}},
       "the folder layout leaves this card with no folder: every part in it is blank today"},
      {"a date that is no date", "{date}/{card}", {{"date", "2026-13-01"}}, "date must be YYYY-MM-DD, got '2026-13-01'"},
      {"a folder name the run refuses", "CON/{card}", Json::object(), "folder is a reserved name: 'CON'"},
  };
  // Numbers the tokens card-names-1, card-names-2 and so on, so no two runs of the loop share one.
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json req = {{"token", "card-names-" + std::to_string(++run)}, {"source", (dir_ / "card").string()},
                {"client", "Acme"}, {"project", "Spot"}, {"date", "2026-12-17"}, {"camera", "Cam"}, {"card", "A001"},
                {"label", ""}, {"layout", c.pattern}, {"destinations", Json::array({(dir_ / "d1").string()})}};
    // The case's values replace those of the valid request. With {"client": "AC/DC"} everything
    // else stays valid, and the empty object in the last case changes nothing.
    req.update(c.values);
    // Taken from req after the update, so the preview and the run see the same values.
    Json fields = {{"client", req["client"]}, {"project", req["project"]}, {"date", req["date"]},
                   {"camera", req["camera"]}, {"card", req["card"]}, {"label", req["label"]}};
    EXPECT_EQ(test::error_of(test::call("render_layout", {{"pattern", c.pattern}, {"fields", fields}})), c.sentence);
    EXPECT_EQ(test::error_of(test::call("run_offload", {{"req", req}})), c.sentence);
  }
  // One look after the loop covers all the refused runs, since any of them would have left a
  // folder in d1.
  EXPECT_TRUE(fs::is_empty(dir_ / "d1"));

  // Worked through: "Rushes" is literal, the date 2026-12-17 becomes 261217, and "{camera}
  // {label}" with a blank label becomes "Cam" without the trailing space. The blank project does
  // no harm because the pattern does not use it.
  const std::string pattern = "Rushes/{client}/{date:yymmdd}/{camera} {label}/{card}";
  Json fields = {{"client", "Acme"}, {"project", ""}, {"date", "2026-12-17"}, {"camera", "Cam"}, {"card", "A001"}, {"label", ""}};
  auto shown = test::call("render_layout", {{"pattern", pattern}, {"fields", fields}});
  ASSERT_TRUE(shown.ok()) << shown.error().message;
  EXPECT_EQ((*shown)["levels"], Json({"Rushes", "Acme", "261217", "Cam", "A001"}));
  // Built from the previewed fields, so the shown levels and the created folder can be compared
  // directly.
  Json req = fields;
  req.update({{"token", "card-names-ok"}, {"source", (dir_ / "card").string()}, {"layout", pattern},
              {"destinations", Json::array({(dir_ / "d1").string()})}});
  auto copied = test::call("run_offload", {{"req", req}});
  ASSERT_TRUE(copied.ok()) << copied.error().message;
  EXPECT_EQ((*copied)["card_dir"], (dir_ / "d1/Rushes/Acme/261217/Cam/A001").string());
  EXPECT_TRUE(fs::exists(dir_ / "d1/Rushes/Acme/261217/Cam/A001/DCIM/100TEST/IMG_0001.JPG"));
}

TEST_F(RunOffload, PauseResumeAndCancelByToken) {
  // Hold the first copy mid-file so pause and stop land inside the run.
  auto io = std::make_shared<velk::test::FaultyFileIo>();
  // The fault is tied to this exact path, the temporary name a photo has while it is being copied.
  // If the layout or the suffix changes, nothing blocks and the wait below never ends.
  const fs::path held = dir_ / "d1/Acme/2026-12-17_Spot/Cam/A001/DCIM/100TEST/IMG_0001.JPG.velk-partial";
  velk::test::FileFault hold;
  hold.block_write_after = 0;
  io->set_fault(held, hold);
  offload_core::card::OffloadRunOptions options;
  options.copy.file_io = io;
  auto sink = std::make_shared<RecordingSink>();
  // std::launch::async is needed: a deferred run would not start before get(), and the loop below
  // would wait forever. The lambda borrows sink and options, which are declared earlier and so
  // outlive the future.
  auto future = std::async(std::launch::async, [&] { return run_offload_blocking(request("card-stop"), sink, options); });
  while (io->blocked_now() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Asked while the write is held, so the run is surely still registered. Releasing the write
  // first could let the copy go on before the pause is set.
  EXPECT_TRUE(pause_card("card-stop"));
  io->release();
  while (sink->phases().back() != "paused") std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(resume_card("card-stop"));
  cancel_card("card-stop");
  // Waits for the run to end, so the checks below see its final state.
  auto reply = future.get();
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().message.rfind("[stopped] offload stopped", 0), 0u) << reply.error().message;
  EXPECT_FALSE(pause_card("card-stop"));  // unregistered once the run ended
  // A stopped run leaves no history entry.
  EXPECT_TRUE(offload_app::history::read(0).empty());
}

}  // namespace
}  // namespace torvel_offload
