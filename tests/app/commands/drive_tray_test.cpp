/*
 * Tests the list of drives shown in the tray: which drives are left out, what is said about each
 * one, and how wrapped cards that are not mounted are added from the register in the settings. A
 * fake environment supplies drives, serials, card states and recognitions, and records which
 * questions the tray asked. Drives are asked on several threads, so what they record is guarded by
 * a lock and has no fixed order. Failed attempts to remove a marker are kept in the fake, outside
 * a single listing, so that one listing can learn from the one before.
 */
#include "app/commands/drive_tray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>

namespace torvel_offload {
namespace {

namespace volume = offload_core::volume;
using offload_core::fake_format::CardState;
using offload_app::settings::Settings;

// Label and letter are both the last part of the path, and half of the space is free. The bus
// follows from whether the drive is internal, so tests only state what they depend on.
volume::DriveInfo drive(std::string path, volume::DriveKind kind, std::uint64_t total, bool ejectable, bool internal,
                        bool removable) {
  volume::DriveInfo d;
  d.path = path;
  d.label = d.letter = std::filesystem::path(path).filename().string();
  d.kind = kind;
  d.total_bytes = total;
  d.free_bytes = total / 2;
  d.ejectable = ejectable;
  d.internal = internal;
  d.removable = removable;
  d.bus = internal ? "PCIe" : "USB";
  return d;
}

// A tray over a fixed set of drives; records what the tray asked (each
// drive is asked on a thread of its own).
struct FakeTray {
  // Guards detected and marker_tries, which the drives' threads append to. The maps and settings
  // are only changed by a test between listings.
  std::mutex mutex;
  std::vector<volume::DriveInfo> drives;
  std::vector<volume::UnmountedPartition> partitions;
  Settings settings;
  std::map<std::string, std::uint64_t> serials;
  std::map<std::string, CardState> states;
  std::map<std::string, TrayRecognition> cameras;
  std::set<std::string> read_only;
  MarkerRemoval removal = MarkerRemoval::NoMarker;
  std::vector<std::string> detected, marker_tries, kept;
  // Handed to the tray by pointer, so it lasts from one listing to the next for as long as this
  // object does.
  MarkerFailures failures;

  // The functions point back at this object, so it must outlive the environment. A test may change
  // drives, serials or settings after calling env(), and the next listing sees the change.
  DriveTrayEnv env() {
    DriveTrayEnv e;
    e.list_drives = [this] { return drives; };
    e.unmounted_partitions = [this] { return partitions; };
    e.settings = [this] { return settings; };
    e.registry = [] { return offload_core::registry::CameraRegistry::load("/nonexistent/registry.tsv"); };
    e.volume_serial = [this](const std::string& p) -> std::optional<std::uint64_t> {
      auto it = serials.find(p);
      if (it == serials.end()) return std::nullopt;
      return it->second;
    };
    // The count comes first because indexing a missing path would insert it, and several threads
    // may be reading this map at once.
    e.card_state = [this](const std::string& p) { return states.count(p) ? states[p] : CardState::Unknown; };
    e.read_only = [this](const std::string& p) { return read_only.count(p) != 0; };
    e.remove_marker = [this](const std::string& p) {
      std::lock_guard lock(mutex);
      marker_tries.push_back(p);
      return removal;
    };
    auto hooks = std::make_shared<TrayRecognitionHooks>();
    hooks->detect = [this](const std::string& p, const auto&, bool, std::uint64_t) {
      std::lock_guard lock(mutex);
      detected.push_back(p);
      return cameras.count(p) ? cameras[p] : TrayRecognition{};
    };
    // Replaces the earlier list instead of adding to it, so kept shows the last listing only.
    hooks->keep_only = [this](const std::vector<std::string>& paths) { kept = paths; };
    hooks->forget_all = [] {};
    e.recognition = hooks;
    e.marker_failures = &failures;
    return e;
  }
};

// The pointer refers into the list, which must stay alive while it is used. Most checks
// dereference it directly, so they count on the drive being there.
const Json* entry(const Json& list, const std::string& path) {
  for (const auto& j : list)
    if (j["path"] == path) return &j;
  return nullptr;
}

// Six drives that each differ in one respect: internal, card without a camera name, wrapped, empty
// and not ejectable, recognised as a camera, and plain USB.
TEST(DriveTray, KindsWrapStateSerialsAndRecognition) {
  FakeTray t;
  t.drives = {drive("/home/op", volume::DriveKind::Drive, 500, false, true, false),
              drive("/media/op/CARD", volume::DriveKind::Sd, 64, true, false, true),
              drive("/media/op/WRAPPED", volume::DriveKind::Sd, 0, true, false, true),
              drive("/media/op/GONE", volume::DriveKind::Usb, 0, false, false, false),
              drive("/media/op/GOPRO", volume::DriveKind::Usb, 32, true, false, false),
              drive("/media/op/SHUTTLE", volume::DriveKind::Usb, 900, true, false, false)};
  t.serials = {{"/media/op/CARD", 0xABCDEF}, {"/media/op/GOPRO", 77}, {"/media/op/SHUTTLE", 99}};
  t.states = {{"/media/op/WRAPPED", CardState::WrappedNotBackedUp}};
  t.cameras = {{"/media/op/GOPRO", {true, "GoPro"}}, {"/media/op/CARD", {true, std::nullopt}}};

  const Json list = list_tray(t.env());
  // GONE and WRAPPED both report 0 bytes. Only GONE goes, because it cannot be ejected; a card in
  // a reader still has to be shown.
  ASSERT_EQ(list.size(), 5u);  // the non-ejectable volume of 0 bytes is left out
  EXPECT_EQ(entry(list, "/media/op/GONE"), nullptr);
  EXPECT_EQ(t.kept.size(), 6u);  // the recognitions of every listed drive are kept, the dropped one too

  std::vector<std::string> keys;
  for (auto it = list[1].begin(); it != list[1].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "letter", "label", "kind", "total_bytes", "free_bytes",
                                            "ejectable", "bus", "internal", "camera", "wrapped", "wrapped_nb",
                                            "removable", "serial"}));

  const Json& home = *entry(list, "/home/op");
  EXPECT_EQ(home["kind"], "drive");
  EXPECT_TRUE(home["serial"].is_null());
  const Json& card = *entry(list, "/media/op/CARD");
  EXPECT_EQ(card["kind"], "sd");
  // Recognised as a card but without a name, which gives null and not an empty text.
  EXPECT_TRUE(card["camera"].is_null());
  // The serial is sent as decimal text, not as a number or in hex: 0xABCDEF becomes "11259375".
  EXPECT_EQ(card["serial"], std::to_string(0xABCDEF));
  const Json& wrapped = *entry(list, "/media/op/WRAPPED");
  EXPECT_TRUE(wrapped["wrapped"]);
  EXPECT_TRUE(wrapped["wrapped_nb"]);
  EXPECT_TRUE(wrapped["serial"].is_null());
  const Json& gopro = *entry(list, "/media/op/GOPRO");
  EXPECT_EQ(gopro["kind"], "sd");  // a USB drive recognised as a camera card
  EXPECT_EQ(gopro["camera"], "GoPro");
  EXPECT_EQ(gopro["serial"], "77");
  const Json& shuttle = *entry(list, "/media/op/SHUTTLE");
  EXPECT_EQ(shuttle["kind"], "usb");
  // The fake does know a serial for this drive, 99, so null shows that the tray holds it back.
  EXPECT_TRUE(shuttle["serial"].is_null());  // not card-like, not a card

  // The internal home disk is never recognised; the 0-byte card is read for its wrap state only.
  std::sort(t.detected.begin(), t.detected.end());
  EXPECT_EQ(t.detected, (std::vector<std::string>{"/media/op/CARD", "/media/op/GOPRO", "/media/op/SHUTTLE",
                                                  "/media/op/WRAPPED"}));
}

// All six drives have a key in the hidden list, but only SHARE, SHUTTLE and NOSERIAL disappear.
// GOPRO stays as a camera and WRAPPED as a wrapped card although their keys match; OTHER stays
// because its key is of the wrong kind.
TEST(DriveTray, HiddenDrivesAreLeftOutButNeverCardsCamerasOrWrappedCards) {
  FakeTray t;
  t.drives = {drive("/media/op/SHARE", volume::DriveKind::Nas, 900, false, false, false),
              drive("/media/op/SHUTTLE", volume::DriveKind::Usb, 900, true, false, false),
              drive("/media/op/NOSERIAL", volume::DriveKind::Usb, 900, true, false, false),
              drive("/media/op/GOPRO", volume::DriveKind::Usb, 32, true, false, false),
              drive("/media/op/WRAPPED", volume::DriveKind::Usb, 0, true, false, false),
              drive("/media/op/OTHER", volume::DriveKind::Usb, 900, true, false, false)};
  // The keys below hold these serials in lowercase hex without a prefix, so 0x1f is hidden by
  // "vol:1f".
  t.serials = {{"/media/op/SHUTTLE", 0x1f}, {"/media/op/GOPRO", 0x2a}, {"/media/op/WRAPPED", 0x3b},
               {"/media/op/OTHER", 0x4c}};
  t.states = {{"/media/op/WRAPPED", CardState::Wrapped}};
  t.cameras = {{"/media/op/GOPRO", {true, "GoPro"}}};
  t.serials["/media/op/SHARE"] = 0x5d;  // never asked: a share has none, and may hang
  for (const char* key : {"path:/media/op/SHARE", "vol:1f", "path:/media/op/NOSERIAL", "vol:2a", "vol:3b", "path:/media/op/OTHER"})
    t.settings.hidden_drives.push_back({key, "x"});

  // If the share were asked for its serial, its key would be "vol:5d", the stored "path:" key
  // would not match, and it would turn up in this list.
  const Json list = list_tray(t.env());
  std::vector<std::string> paths;
  for (const auto& j : list) paths.push_back(j["path"]);
  // OTHER has a serial, so its "path:" key does not hide it.
  EXPECT_EQ(paths, (std::vector<std::string>{"/media/op/GOPRO", "/media/op/WRAPPED", "/media/op/OTHER"}));
  // OTHER does have the serial 0x4c, but it is neither card-like nor a camera, so the entry shows
  // none.
  EXPECT_TRUE(list[2]["serial"].is_null());  // looked up for the key only
  // Leading zeros are dropped, unlike in the 16-digit volume identity used for naming cards.
  // Without a serial the path takes its place.
  EXPECT_EQ(hide_key("/x", 0x00ff), "vol:ff");
  EXPECT_EQ(hide_key("/x", std::nullopt), "path:/x");
}

// A wrapped card has no mounted volume, so it is found by comparing unmounted partitions with the
// register. Both the size and the partition type must be equal.
TEST(DriveTray, WrappedCardsFromTheRegisterFollowTheMountedDrives) {
  FakeTray t;
  t.drives = {drive("/media/op/CARD", volume::DriveKind::Sd, 64, true, false, true)};
  t.settings.wrapped_cards = {{"A001", 1000, "0xc", 10, true}, {"B002", 2000, "0x7", 20, false}};
  // sdc1 has the size and type of A001. sdd1 has the size of B002 but type 0xc instead of 0x7, and
  // sde1 has its type but 3000 bytes instead of 2000.
  t.partitions = {{"sdc1", 1000, "0xc"}, {"sdc1", 1000, "0xc"}, {"sdd1", 2000, "0xc"}, {"sde1", 3000, "0x7"}};

  const Json list = list_tray(t.env());
  ASSERT_EQ(list.size(), 2u);  // sdc1 listed twice is shown once; sizes or types that differ do not match
  // Entries from the register come after the mounted drives, here at index 1 behind CARD.
  const Json& w = list[1];
  EXPECT_EQ(w["path"], "/dev/sdc1");
  // The name comes from the register; the partition itself only supplies the device path.
  EXPECT_EQ(w["label"], "A001");
  EXPECT_EQ(w["letter"], "A001");
  EXPECT_EQ(w["kind"], "sd");
  EXPECT_EQ(w["total_bytes"], 1000);
  EXPECT_EQ(w["free_bytes"], 0);
  EXPECT_EQ(w["bus"], "");
  EXPECT_TRUE(w["wrapped"]);
  EXPECT_TRUE(w["wrapped_nb"]);
  EXPECT_TRUE(w["ejectable"]);
  EXPECT_TRUE(w["removable"]);
  EXPECT_FALSE(w["internal"]);
  EXPECT_TRUE(w["serial"].is_null());

  // No register: the unmounted partitions are not even asked for.
  t.settings.wrapped_cards.clear();
  t.partitions = {};
  EXPECT_EQ(list_tray(t.env()).size(), 1u);
}

// Each listing may try to remove a leftover marker. A failed try is remembered with the card's
// serial, so that the same card is not written to again at every refresh.
TEST(DriveTray, LeftoverMarkerIsTriedOncePerCardAndNeverOnALockedCard) {
  FakeTray t;
  t.drives = {drive("/media/op/CARD", volume::DriveKind::Sd, 64, true, false, true),
              drive("/media/op/LOCKED", volume::DriveKind::Sd, 64, true, false, true)};
  t.serials = {{"/media/op/CARD", 5}, {"/media/op/LOCKED", 6}};
  t.read_only = {"/media/op/LOCKED"};
  t.removal = MarkerRemoval::Failed;
  // One environment serves all three listings, and with it the same record of failures.
  auto env = t.env();
  (void)list_tray(env);
  (void)list_tray(env);
  // Two listings, one try: the second finds the failure recorded for serial 5. LOCKED does not
  // appear at all, since it is read-only.
  EXPECT_EQ(t.marker_tries, (std::vector<std::string>{"/media/op/CARD"}));
  // Another card in the same reader (another serial) is tried again.
  t.serials["/media/op/CARD"] = 7;
  (void)list_tray(env);
  // The path is the same but the serial is now 7, so the earlier failure does not count for this
  // card.
  EXPECT_EQ(t.marker_tries.size(), 2u);
}

TEST(DriveTray, AFailedListingIsAnErrorNotAnEmptyTray) {
  FakeTray t;
  auto env = t.env();
  // The return type is written out because a lambda that only throws would otherwise return void
  // and not fit the function it replaces.
  env.list_drives = []() -> std::vector<volume::DriveInfo> { throw std::runtime_error("mount table vanished"); };
  // The exception is turned into an error reply that carries its text. An empty list would tell
  // the user that no drives are connected.
  auto reply = drives_reply(env);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().message, "could not list the drives: mount table vanished");
}

}  // namespace
}  // namespace torvel_offload
