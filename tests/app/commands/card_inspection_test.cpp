/*
 * Tests the commands that look at a card before it is copied: they suggest its name, fingerprint
 * it, read its log, scan it, look for a copy to resume and name its camera. The tests build cards
 * as folders in a temporary home, send commands and compare the JSON replies; where an earlier
 * copy matters, they make one with run_offload first. Those that depend on a volume serial set up
 * a card image at the card's path before filling it, and skip themselves where that is not
 * possible.
 */
#include "app/commands/card_inspection_commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <sstream>

#include "../temp_home.h"
#include "app/card_log/card_log.h"
#include "app/commands/detection_cache.h"
#include "engine/volume/volume_serial.h"
#include "command_call.h"
#include "support/card_image.h"
#include "support/scratch.h"

namespace torvel_offload {
namespace {

namespace fs = std::filesystem;
using test::reply_of;
using velk::test::write_file;

// The model is put into the XML as it is, so it must not contain quotes, ampersands or angle
// brackets.
std::string mediapro(const std::string& model) {
  return "<?xml version=\"1.0\"?>\n<MediaProfile><Properties>\n<Device manufacturer=\"Sony\" modelName=\"" + model +
         "\" serialNo=\"42\"/></Properties></MediaProfile>\n";
}

class CardInspection : public ::testing::Test {
 protected:
  // No detection is remembered at the start of a test, so its first reply comes from the card it
  // has built.
  void SetUp() override { clear_detection_cache(); }
  fs::path at(const std::string& rel) const { return home_.home() / rel; }
  // A photo card of two JPEGs and a sidecar.
  fs::path photo_card(const std::string& name) const {
    // Together 3000 + 2000 + 100 = 5100 bytes in three files, two of them clips; the scan test
    // expects these numbers.
    write_file(at(name) / "DCIM/100TEST/IMG_0001.JPG", std::string(3000, 'a'));
    write_file(at(name) / "DCIM/100TEST/IMG_0002.JPG", std::string(2000, 'b'));
    write_file(at(name) / "DCIM/100TEST/IMG_0002.XMP", std::string(100, 'c'));
    return at(name);
  }
  // Creates the destination folders as well. Client, date, project, camera and card are fixed, so
  // a copy ends up in Acme/2026-12-17_Spot/Cam/A001 below its destination, the path that other
  // tests build by hand.
  static Json offload_args(const fs::path& card, const std::vector<fs::path>& dests) {
    Json list = Json::array();
    for (const auto& d : dests) {
      fs::create_directories(d);
      list.push_back(d.string());
    }
    return {{"req",
             {{"token", "card-1"}, {"source", card.string()}, {"client", "Acme"}, {"project", "Spot"},
              {"date", "2026-12-17"}, {"camera", "Cam"}, {"card", "A001"}, {"destinations", list}}}};
  }
  Json offload(const fs::path& card, const std::vector<fs::path>& dests) const {
    return reply_of("run_offload", offload_args(card, dests));
  }
  velk::test::TempHome home_;
};

TEST_F(CardInspection, SuggestCardAndFingerprint) {
  // The folder's name is the source of the suggestion. A colon is replaced by an underscore, and
  // names that tell nothing about the card give null.
  const std::pair<std::string, Json> suggestions[] = {
      {"A001", "A001"},
      {"Day 1: B-cam", "Day 1_ B-cam"},
      {"NO NAME", nullptr},
      {"untitled", nullptr},
  };
  for (const auto& [name, want] : suggestions) {
    fs::create_directories(at(name));
    EXPECT_EQ(reply_of("suggest_card", {{"path", at(name).string()}}), want) << name;
  }

  const fs::path card = photo_card("card");
  Json first = reply_of("card_fingerprint", {{"path", card.string()}});
  ASSERT_TRUE(first.is_string()) << first;
  EXPECT_EQ(first.get<std::string>().size(), 32u);
  // The same card must give the same fingerprint again, one more file must change it, and a folder
  // that does not exist gives null instead of an error.
  EXPECT_EQ(reply_of("card_fingerprint", {{"path", card.string()}}), first);
  write_file(card / "DCIM/100TEST/IMG_0003.JPG", "new");
  EXPECT_NE(reply_of("card_fingerprint", {{"path", card.string()}}), first);
  EXPECT_EQ(reply_of("card_fingerprint", {{"path", at("gone").string()}}), nullptr);
}

TEST_F(CardInspection, ClipsEligibilityDefaultsToMediaOnly) {
  const fs::path photos = photo_card("photos");
  write_file(at("p2") / "CONTENTS/VIDEO/0001AB.MXF", "essence");
  struct Case {
    fs::path card;
    Json contents;  // null: not sent
    bool offered;
  } cases[] = {
      {photos, nullptr, true},  {at("p2"), nullptr, false}, {at("p2"), "media", false},
      {at("p2"), "clips", false}, {at("p2"), "full", true}, {at("p2"), "", true},
  };
  // On the p2 card the answer depends on contents alone: with nothing sent, media or clips the
  // offer is refused, with full it is made. The photo card gets the offer even by default.
  for (const auto& c : cases) {
    Json args = {{"path", c.card.string()}};
    if (!c.contents.is_null()) args["contents"] = c.contents;
    Json r = reply_of("clips_eligibility", args);
    EXPECT_EQ(r["offered"], c.offered) << args;
    // The reason is filled in exactly when the offer is refused.
    EXPECT_EQ(r["reason"].get<std::string>().empty(), c.offered) << r;
  }
  // An explicit null counts as absent.
  EXPECT_EQ(reply_of("clips_eligibility", {{"path", at("p2").string()}, {"contents", nullptr}})["offered"], false);
}

TEST_F(CardInspection, ProbeCardLogAndBlackboxScanAfterAnOffload) {
  // The card log and the earlier-session search know a card by its volume serial.
  velk::test::CardImage image(at("card"));
  if (!image.why_not().empty()) GTEST_SKIP() << image.why_not();
  // The files are written only once the image is in place, so that they lie on its volume and
  // share its serial.
  const fs::path card = photo_card("card");
  EXPECT_EQ(reply_of("probe_card_log", {{"source", card.string()}}), nullptr);

  write_file(card / ".Trashes/501/old.MP4", std::string(500, 'x'));
  fs::create_directories(at("elsewhere/inside"));
  write_file(at("elsewhere/inside/big.MOV"), std::string(9000, 'y'));
  fs::create_symlink(at("elsewhere/inside"), card / "linked-folder");
  fs::create_symlink(at("elsewhere/inside/big.MOV"), card / "linked.MOV");
  // Only the two JPEGs and the sidecar count. The 500 bytes in .Trashes or the 9000 bytes behind
  // the two links would show in the sum of 5100.
  Json scan = reply_of("blackbox_scan", {{"path", card.string()}});
  EXPECT_EQ(scan, Json({{"clips", 2}, {"files", 3}, {"bytes", 5100}, {"on_record", false}}));

  // This file is neither media nor a sidecar, so it separates the two kinds of probe below: 4
  // known files for a full copy, 3 for a media-only one.
  write_file(card / "MISC/VERSION.TXT", "1.0");
  ASSERT_EQ(offload(card, {at("d1")})["safety"], "single");
  // Added after the run and therefore not in the log: it is the one new file, of 700 bytes, for
  // both kinds of copy.
  write_file(card / "DCIM/100TEST/IMG_0003.JPG", std::string(700, 'd'));
  // Without contents the log is asked about a full-card copy, where the
  // card's other files count; a media-only copy counts media and sidecars.
  Json full = reply_of("probe_card_log", {{"source", card.string()}});
  ASSERT_TRUE(full.is_object()) << full;
  EXPECT_EQ(full["recognised"], true);
  EXPECT_EQ(full["known_files"], 4);
  EXPECT_EQ(full["new_files"], 1);
  EXPECT_EQ(full["new_bytes"], 700);
  Json media = reply_of("probe_card_log", {{"source", card.string()}, {"contents", "media"}});
  EXPECT_EQ(media["known_files"], 3);
  EXPECT_EQ(media["new_files"], 1);

  // The scan reported false for the same card before the run, so the offload is what put it on
  // record.
  EXPECT_EQ(reply_of("blackbox_scan", {{"path", card.string()}})["on_record"], true);
  fs::create_directories(at("empty"));
  EXPECT_EQ(reply_of("blackbox_scan", {{"path", at("empty").string()}}),
            Json({{"clips", 0}, {"files", 0}, {"bytes", 0}, {"on_record", false}}));
  // A plain file and a missing folder are errors, whereas the empty folder above is a valid card
  // with nothing on it.
  for (const fs::path& not_a_folder : {card / "DCIM/100TEST/IMG_0001.JPG", at("gone")}) {
    auto r = test::call("blackbox_scan", {{"path", not_a_folder.string()}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "could not read the card");
  }
}

TEST_F(CardInspection, FindResumableTakesTheFirstDestinationInListOrder) {
  // The card log and the earlier-session search know a card by its volume serial.
  velk::test::CardImage image(at("card"));
  if (!image.why_not().empty()) GTEST_SKIP() << image.why_not();
  const fs::path card = photo_card("card");
  const fs::path complete = at("complete"), half = at("half"), empty = at("empty"), gone = at("gone");
  fs::create_directories(empty);
  ASSERT_EQ(offload(card, {complete, half})["safety"], "single");  // two folders of one disk
  // Without this marker the copy counts as unfinished although its three files are all there,
  // which is why files_done is 3 for both copies.
  fs::remove(half / "Acme/2026-12-17_Spot/Cam/A001/_verification/.complete");

  struct Case {
    std::vector<fs::path> dests;
    Json complete;  // null: no reply
    fs::path dest;
  } cases[] = {
      {{gone, complete, half}, true, complete},
      {{empty, half, complete}, false, half},
      {{empty, gone}, nullptr, {}},
      {{}, nullptr, {}},
  };
  // A destination that is missing or holds no copy is passed over. Among the others the order of
  // the list decides and not how far the copy got: {empty, half, complete} answers half, although
  // a complete copy follows.
  for (const auto& c : cases) {
    Json list = Json::array();
    for (const auto& d : c.dests) list.push_back(d.string());
    Json r = reply_of("find_resumable", {{"source", card.string()}, {"destinations", list}});
    if (c.complete.is_null()) {
      EXPECT_EQ(r, nullptr) << list;
      continue;
    }
    ASSERT_TRUE(r.is_object()) << r;
    EXPECT_EQ(r["complete"], c.complete) << list;
    EXPECT_EQ(r["dest"], c.dest.string());
    EXPECT_EQ(r["card"], "A001");
    EXPECT_EQ(r["files_done"], 3);
  }
  // No volume serial (a folder of the kernel's own file system): nothing looked at.
  EXPECT_EQ(reply_of("find_resumable", {{"source", "/proc/self"}, {"destinations", {complete.string()}}}), nullptr);
}

// The reply of a command, or none when it has not answered within `limit`.
std::optional<Json> reply_within(const std::string& command, Json args, std::chrono::seconds limit) {
  // Shared with the resolver, because an answer may still come after this function has given up; a
  // promise on the stack would be gone by then.
  auto reply = std::make_shared<std::promise<velk::Result<Json>>>();
  auto answered = reply->get_future();
  Invocation inv;
  inv.command = command;
  inv.args = std::move(args);
  inv.window = no_window();
  inv.resolve = [reply](velk::Result<Json> r) { reply->set_value(std::move(r)); };
  dispatch_command(std::move(inv));
  // Only the waiting ends here; the command is not stopped and may go on running.
  if (answered.wait_for(limit) != std::future_status::ready) return std::nullopt;
  velk::Result<Json> r = answered.get();
  // A refusal becomes text, so the caller can tell it from no answer at all.
  return r.ok() ? *r : Json("error: " + r.error().message);
}

// Whatever has the name of a destination's journal or of the card's log (in
// the data folder or on the card) - a pipe no one writes to, a link to an
// endless device - is refused unread, with the reason: the run and the
// commands that read them answer.
TEST_F(CardInspection, AJournalOrCardLogThatIsNoRegularFileIsNeverWaitedOn) {
  velk::test::CardImage image(at("card"));
  if (!image.why_not().empty()) GTEST_SKIP() << image.why_not();
  const fs::path card = photo_card("card");
  const fs::path d1 = at("d1"), d2 = at("d2");
  // This run leaves a real journal and a real card log at their usual paths; the cases below
  // replace them one at a time.
  ASSERT_EQ(offload(card, {d1})["safety"], "single");
  const fs::path journal = d1 / "Acme/2026-12-17_Spot/Cam/A001/_verification/.offload-journal.tsv";
  const auto serial = offload_core::volume::volume_serial(card);
  ASSERT_TRUE(serial);
  const fs::path card_log = offload_app::card_log::data_log_path(home_.data(), *serial);
  // Makes sure that the path worked out from the serial is the log the run wrote. Otherwise the
  // cases could plant their files where no command looks.
  ASSERT_TRUE(fs::is_regular_file(card_log));

  struct Case {
    fs::path planted;
    bool pipe;  // else a link to /dev/zero
    // Empty where nothing is expected of the output; the text is then not checked.
    std::string said;  // on standard error, by probe_card_log
  } cases[] = {
      {journal, true, ""},
      {journal, false, ""},
      {card_log, true, "not read: it is not a regular file"},
      {card_log, false, "not read: it is not a regular file"},
      {card / ".velk-offload-log", true, "not read: it is not a regular file"},
      {card / ".velk-offload-log", false, "not read: it is a link, which is not followed here"},
  };
  const Json destinations = {d1.string(), d2.string()};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.planted.string() + (c.pipe ? " as a pipe" : " as a link to /dev/zero"));
    // Removes a link itself and not its target, and does nothing when the path does not exist, as
    // may be the case for the log on the card.
    fs::remove(c.planted);
    if (c.pipe)
      ASSERT_EQ(::mkfifo(c.planted.c_str(), 0600), 0);
    else
      fs::create_symlink("/dev/zero", c.planted);
    // run_offload comes last because it is the one that writes and may replace what was planted;
    // the two readers must meet it first.
    const std::pair<std::string, Json> calls[] = {
        {"find_resumable", {{"source", card.string()}, {"destinations", destinations}}},
        {"probe_card_log", {{"source", card.string()}}},
        {"run_offload", offload_args(card, {d1, d2})},
    };
    for (const auto& [command, args] : calls) {
      SCOPED_TRACE(command);
      // Only one capture of standard error can be active at a time, so it is fetched right after
      // the reply, before any way out of this round.
      testing::internal::CaptureStderr();
      const std::optional<Json> reply = reply_within(command, args, std::chrono::seconds(60));
      const std::string said = testing::internal::GetCapturedStderr();
      if (!reply) {
        ADD_FAILURE() << "no answer";
        // A reader stuck on the pipe is let go: a writer comes and leaves.
        if (c.pipe) ::close(::open(c.planted.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        continue;
      }
      if (command == "probe_card_log" && !c.said.empty()) {
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
      }
      if (command != "run_offload") continue;
      // The level is single either way: d1 and d2 are folders of one disk, and with d1 skipped
      // only d2 is left.
      EXPECT_EQ((*reply)["safety"], "single") << *reply;
      // A destination whose journal cannot be read is skipped, with the reason.
      const bool skipped = reply->dump().find("was skipped: its earlier record could not be read (its journal is not "
                                              "a file of its own") != std::string::npos;
      // Only a pipe in the journal's place costs d1 its copy. A link there does not, nor does
      // anything planted as a card log.
      EXPECT_EQ(skipped, c.planted == journal && c.pipe) << *reply;
    }
  }
}

TEST_F(CardInspection, RegisteringACameraNamesItOnTheNextDetection) {
  write_file(at("fx6/PRIVATE/M4ROOT/MEDIAPRO.XML"), mediapro("ILME-FX6V"));
  write_file(at("fx6/PRIVATE/M4ROOT/CLIP/C0001.MP4"), "clip");
  const std::string card = at("fx6").string();
  // The model code comes from MEDIAPRO.XML. As no name is registered for it, the label is put
  // together from maker and model and the confidence stays at Medium.
  Json before = reply_of("detect_camera", {{"path", card}});
  EXPECT_EQ(before, Json({{"label", "Sony-ILME-FX6V"},
                          {"confidence", "Medium"},
                          {"model_code", "ILME-FX6V"},
                          {"needs_registration", true},
                          {"note", "camera 'ILME-FX6V' is not registered yet - please give it a name"},
                          {"identity", "ILME-FX6V"}}));
  // Asked again, from the cache: the sighting is written once.
  EXPECT_EQ(reply_of("detect_camera", {{"path", card + "/"}}), before);
  // Position 0 means that the file starts with this record; what comes after the second TAB is
  // left open.
  EXPECT_EQ(velk::test::read_file(home_.home() / "torvel-offload/seen-cameras.tsv").find("ILME-FX6V\tSony-ILME-FX6V\t"),
            0u);

  // The registry refuses what would damage its file, and says why.
  for (const auto& [code, name] : {std::pair<std::string, std::string>{"", "FX6"}, {"ILME-FX6V", "  "},
                                   {"ILME-FX6V", "FX6\nILCE-7M4\tForged"}}) {
    // The pairs are an empty code, a blank name, and a name whose line break and TAB would add a
    // second record, for ILCE-7M4.
    auto r = test::call("register_camera", {{"code", code}, {"name", name}});
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_FALSE(r.error().message.empty());
  }
  // The refused calls must not even have created the file.
  EXPECT_FALSE(fs::exists(home_.home() / "torvel-offload/camera-registry.tsv"));

  ASSERT_EQ(reply_of("register_camera", {{"code", "ILME-FX6V"}, {"name", "FX6 A-cam"}}), nullptr);
  EXPECT_EQ(velk::test::read_file(home_.home() / "torvel-offload/camera-registry.tsv"), "ILME-FX6V\tFX6 A-cam\n");
  // The reply for this path was cached before the registration. It must now carry the new name,
  // with High in place of Medium.
  Json after = reply_of("detect_camera", {{"path", card}});
  EXPECT_EQ(after["label"], "FX6 A-cam");
  EXPECT_EQ(after["needs_registration"], false);
  EXPECT_EQ(after["confidence"], "High");
}

TEST_F(CardInspection, DetectCameraNamesTheMakeAndModelOfRealCameraFiles) {
  const fs::path samples = velk::test::fixtures_dir() / "camera-samples";
  std::ifstream table(samples / "expected-make-model.tsv");
  ASSERT_TRUE(table) << "no camera samples at " << samples;
  std::string line;
  std::getline(table, line);  // header
  int named = 0;
  std::ostringstream missed;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string file, make, model;
    std::getline(fields, file, '\t');
    std::getline(fields, make, '\t');
    std::getline(fields, model, '\t');
    // A row without a model gives nothing to compare with.
    if (model.empty()) continue;
    // Each sample gets a card folder of its own, so that no other camera's file can decide the
    // answer.
    const fs::path card = at("cards") / file;
    write_file(card / "DCIM/100CAMERA" / file, velk::test::read_file(samples / file));
    Json r = reply_of("detect_camera", {{"path", card.string()}});
    // A miss is collected and not failed on the spot. The full list is compared at the end, so the
    // test notices a format that is newly recognised as well as one that is lost.
    if (r["model_code"] != model) {
      missed << file << " ";
      continue;
    }
    EXPECT_EQ(r["identity"], model) << file;
    EXPECT_EQ(r["confidence"], "High") << file;
    EXPECT_NE(r["label"], "Source_01") << file;
    ++named;
  }
  // Files whose make and model sit where the recognition rules do not look:
  // raw formats outside the sampled kinds (crw, mrw, iiq, x3f, pmp), a RED
  // clip named by its folder structure, and a photo whose first directory
  // names another camera than the maker block the table reports.
  EXPECT_EQ(missed.str(),
            "CanonRaw.crw ExifTool.jpg Minolta.mrw PhaseOne.iiq Red.r3d Sigma.x3f SigmaDP2.x3f Sony.pmp ");
  // Keeps the test from passing on a table cut down to little more than the expected misses.
  EXPECT_GE(named, 30);
}

// Two cards, one after the other, in the same reader at the same mount point.
TEST_F(CardInspection, DetectCameraTellsTwoCardsAtOneMountPointApart) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount card images";
  const fs::path samples = velk::test::fixtures_dir() / "camera-samples";
  ASSERT_TRUE(fs::exists(samples / "Canon.jpg")) << "no camera samples at " << samples;
  const fs::path reader = at("reader");
  fs::create_directories(reader);
  // mkfs.ext4 fills the image from the staging folder through -d, so building it needs no mount.
  // The paths stand in single quotes in the shell command and must not contain any.
  auto build = [&](const std::string& image, const std::string& sample) {
    const fs::path staging = at("staging-" + sample);
    write_file(staging / "DCIM/100CAMERA" / sample, velk::test::read_file(samples / sample));
    return velk::test::run_shell("truncate -s 8M '" + at(image).string() + "' && mkfs.ext4 -q -F -d '" +
                                 staging.string() + "' '" + at(image).string() + "' >/dev/null 2>&1") == 0;
  };
  if (!build("a.img", "Canon.jpg") || !build("b.img", "Nikon.jpg")) GTEST_SKIP() << "mkfs.ext4 cannot build images";
  // The card in the reader; taken out again whatever the test does.
  struct Slot {
    fs::path at;
    bool holding = false;
    bool insert(const fs::path& image) {
      const std::string command = "mount -o loop,ro '" + image.string() + "' '" + at.string() + "'";
      // Remembers whether the mount worked, so that eject unmounts only what this slot has mounted
      // and a second eject does nothing.
      holding = velk::test::run_shell(command + " 2>/dev/null") == 0;
      return holding;
    }
    void eject() {
      if (holding) velk::test::run_shell("umount '" + at.string() + "'");
      holding = false;
    }
    // Also runs when a failed ASSERT leaves the test early. The slot is destroyed before the
    // fixture's temporary home, so the image is unmounted before that folder is cleared.
    ~Slot() { eject(); }
  } slot{reader};

  // Failing here means that the machine cannot mount images, so the test is skipped. Once the
  // first mount has worked, a failure of the second is a real one.
  if (!slot.insert(at("a.img"))) GTEST_SKIP() << "cannot loop-mount an ext4 image here";
  Json first = reply_of("detect_camera", {{"path", reader.string()}});
  Json again = reply_of("detect_camera", {{"path", reader.string()}});
  slot.eject();
  ASSERT_TRUE(slot.insert(at("b.img")));
  // The path is the same and the cache has not been cleared, so a cache that went by the path
  // alone would answer with the first card's camera.
  Json second = reply_of("detect_camera", {{"path", reader.string()}});
  slot.eject();
  EXPECT_EQ(first["model_code"], "Canon EOS DIGITAL REBEL");
  EXPECT_EQ(again, first);
  EXPECT_EQ(second["model_code"], "E775");
}

}  // namespace
}  // namespace torvel_offload
