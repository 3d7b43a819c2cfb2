/*
 * Tests the cache that spares a camera card from being recognised again each time it is asked
 * about. A fake reader supplies serials, cameras and folder structure and counts the costly
 * questions, so the tests tell a cached answer from a fresh one by the counters as well as by the
 * reply. The card set-up goes through resolve_source_cached and the tray through detect_cached;
 * both use the same stored entries, which are held for the whole process and so must be cleared
 * around each test. The path helpers and the naming of cards by volume serial are tested without
 * the cache.
 */
#include "app/commands/detection_cache.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace torvel_offload {
namespace {

namespace fs = std::filesystem;
using offload_core::camera::Confidence;
using offload_core::camera::Detection;
using offload_core::registry::CameraRegistry;

// A reader with cards that can be swapped, counting every recognition and
// every quick structure test. Folders are named without a trailing "/".
struct FakeReader {
  // Every map and set here is looked up by cache_key(path). A path without a serial stands for a
  // volume that gives none, and one without a camera is recognised as not a card.
  std::map<std::string, std::uint64_t> serials;
  std::map<std::string, Detection> cameras;
  std::set<std::string> structured;
  std::set<std::string> volume_roots;
  int recognitions = 0;
  int structure_tests = 0;

  // The four functions are matched to the members of DetectionServices by position, so their order
  // matters. They hold a pointer to this reader: it must outlive them, and a change to its maps is
  // seen at once, which lets a test swap the card without building the services again.
  DetectionServices services() {
    return {[this](const fs::path& p) -> std::optional<std::uint64_t> {
              auto it = serials.find(cache_key(p));
              return it == serials.end() ? std::nullopt : std::optional(it->second);
            },
            [this](const fs::path& p, const CameraRegistry&) {
              ++recognitions;
              auto it = cameras.find(cache_key(p));
              return it == cameras.end() ? offload_core::camera::not_a_card("nothing here") : it->second;
            },
            [this](const fs::path& p) {
              ++structure_tests;
              return structured.contains(cache_key(p));
            },
            [this](const fs::path& p) { return volume_roots.contains(cache_key(p)); }};
  }
};

// A firmly recognised camera. Only the label and the model code differ between tests; where a code
// is given, it is what the tests expect back as the identity.
Detection camera(std::string label, std::optional<std::string> code) {
  return Detection{std::move(label), Confidence::High, std::move(code), false, true, "found"};
}

// Clears the cache before and after each test, since paths such as /media/op/CARD and their
// serials are used by more than one of them.
class DetectionCache : public ::testing::Test {
 protected:
  void SetUp() override { clear_detection_cache(); }
  void TearDown() override { clear_detection_cache(); }
  FakeReader reader;
  CameraRegistry registry = CameraRegistry::builtin();
};

// Slashes and backslashes at the end are dropped in any mix, so one folder has one key; a path of
// nothing but slashes ends up empty. A byte that is not valid UTF-8 becomes the replacement
// character U+FFFD, written here as its three bytes EF BF BD.
TEST(DetectionCacheKey, TrailingSeparatorsAndBytesThatAreNotText) {
  const std::pair<std::string, std::string> cases[] = {
      {"/media/alice/CARD", "/media/alice/CARD"},
      {"/media/alice/CARD/", "/media/alice/CARD"},
      {"/media/alice/CARD\\//", "/media/alice/CARD"},
      {"///", ""},
      {"/mnt/\xff", "/mnt/\xEF\xBF\xBD"},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(cache_key(path), key) << path;
}

// Judged by the text of the path alone. The depth that counts as a root differs by place: one
// level below /Volumes and /mnt, but two below /media and /run/media, where the first level is the
// user. /media/alice is therefore no card, while /mnt/card is one.
TEST(DetectionCacheVolumeRoot, WhereCardsAreMounted) {
  const std::pair<const char*, bool> cases[] = {
      {"E:", true},
      {"E:\\", true},
      {"/Volumes/EOS_DIGITAL", true},
      {"/Volumes/EOS_DIGITAL/", true},
      {"/Volumes/EOS_DIGITAL/DCIM", false},
      {"/Volumes", false},
      {"/media/alice/EOS_DIGITAL", true},
      {"/run/media/alice/EOS_DIGITAL/", true},
      {"/mnt/card", true},
      {"/mnt/card/DCIM", false},
      {"/media/alice", false},
      {"/", false},
      {"", false},
  };
  for (const auto& [path, root] : cases) EXPECT_EQ(is_card_volume_root(path), root) << path;
  // The serial is written as 16 lowercase hex digits, filled up with zeros on the left. The width
  // must stay fixed, because names are registered under this text.
  EXPECT_EQ(volume_identity(0x2a), "vsn:000000000000002a");
  EXPECT_EQ(volume_identity(0xfedcba9876543210ULL), "vsn:fedcba9876543210");
}

TEST_F(DetectionCache, AnotherCardInTheSameReaderIsRecognisedAgain) {
  const std::string at = "/media/op/CARD";
  reader.serials[at] = 1;
  reader.cameras[at] = camera("Canon-R5", "Canon EOS R5");
  auto services = reader.services();

  // The first call recognises the card and stores it; the second finds it through the same key and
  // serial.
  auto first = resolve_source_cached(at, registry, services);
  auto second = resolve_source_cached(at + "/", registry, services);  // one key with and without "/"
  EXPECT_FALSE(first.cached);
  EXPECT_TRUE(second.cached);
  EXPECT_EQ(second.detection.label, "Canon-R5");
  EXPECT_EQ(second.identity, "Canon EOS R5");
  EXPECT_EQ(reader.recognitions, 1);

  // Another card mounts at the same place.
  reader.serials[at] = 2;
  reader.cameras[at] = camera("Sony-A7IV", "ILCE-7M4");
  // The path is unchanged and only the serial went from 1 to 2. That alone must make the stored
  // Canon entry useless, or the new card would be given the old camera's name.
  auto other = resolve_source_cached(at, registry, services);
  EXPECT_FALSE(other.cached);
  EXPECT_EQ(other.detection.label, "Sony-A7IV");
  EXPECT_EQ(reader.recognitions, 2);
}

// One path is a camera without a serial, so a swapped card could not be noticed; the other has a
// serial but holds no camera. Neither may be answered from the cache: two rounds over two paths
// make four recognitions.
TEST_F(DetectionCache, OnlyCameraCardsWithASerialAreAnsweredFromTheCache) {
  reader.cameras["/no-serial"] = camera("Canon-R5", "Canon EOS R5");
  reader.serials["/not-a-card"] = 3;
  auto services = reader.services();
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(resolve_source_cached("/no-serial", registry, services).cached);
    EXPECT_FALSE(resolve_source_cached("/not-a-card", registry, services).cached);
  }
  EXPECT_EQ(reader.recognitions, 4);
}

// The counters run on through the whole test, so each expected number builds on the calls before
// it. Inserting a call shifts the later ones.
TEST_F(DetectionCache, TrayAnswersBySizeKeyAndRemembersFoldersWithoutCardStructure) {
  const std::string stick = "/media/op/STICK", card = "/media/op/CARD", unknown = "/media/op/UNKNOWN";
  reader.serials = {{stick, 1}, {card, 2}, {unknown, 3}};
  reader.cameras[card] = camera("Canon-R5", "Canon EOS R5");
  reader.cameras[unknown] = offload_core::camera::unnamed_card("DCIM card, maker marker not recognised");
  reader.structured = {card, unknown};
  auto services = reader.services();

  // A drive without card structure: stored as such, asked no more while listed.
  for (int i = 0; i < 3; ++i) {
    auto t = detect_cached(stick, registry, false, 64, services);
    EXPECT_FALSE(t.is_card);
    EXPECT_FALSE(t.label);
  }
  // Three calls cost one quick test and no recognition: the answer "no card structure" is stored
  // as well.
  EXPECT_EQ(reader.structure_tests, 1);
  EXPECT_EQ(reader.recognitions, 0);

  auto t = detect_cached(card, registry, false, 100, services);
  EXPECT_TRUE(t.is_card);
  EXPECT_EQ(t.label, "Canon-R5");
  EXPECT_EQ(reader.recognitions, 1);
  // Same serial and same size, so the entry answers and the count stays at 2, one test each for
  // the stick and the card.
  EXPECT_EQ(detect_cached(card, registry, false, 100, services).label, "Canon-R5");
  EXPECT_EQ(reader.structure_tests, 2);
  // Listed with another size: the entry does not answer and the card is
  // looked at again; the card set-up, which gives no size, still gets it.
  EXPECT_EQ(detect_cached(card, registry, false, 200, services).label, "Canon-R5");
  EXPECT_EQ(reader.structure_tests, 3);
  EXPECT_TRUE(resolve_source_cached(card, registry, services).cached);

  // "Source_01" is no camera name for the tray.
  auto u = detect_cached(unknown, registry, false, 5, services);
  EXPECT_TRUE(u.is_card);
  // The drive still counts as a card; only the placeholder name is held back from the tray.
  EXPECT_FALSE(u.label);

  // The stick's drive is no longer listed: its entry goes; the card's stays.
  prune_detection_cache({card, unknown});
  detect_cached(stick, registry, false, 64, services);
  // Three tests so far, one for the unknown card and one for the stick, which was forgotten and
  // has to be tested again.
  EXPECT_EQ(reader.structure_tests, 5);
  const int before = reader.recognitions;
  EXPECT_TRUE(resolve_source_cached(card, registry, services).cached);
  // With no drives listed, every entry goes, so the next call has to recognise the card once more.
  prune_detection_cache({});
  EXPECT_FALSE(resolve_source_cached(card, registry, services).cached);
  EXPECT_EQ(reader.recognitions, before + 1);

  // Forced, the quick test is skipped and the drive is recognised.
  reader.structure_tests = 0;
  // Starts from an empty cache, so the result can only come from the forced recognition and not
  // from a stored answer.
  clear_detection_cache();
  EXPECT_FALSE(detect_cached(stick, registry, true, 64, services).is_card);
  EXPECT_EQ(reader.structure_tests, 0);
}

// Uses resolve_source, which does not go through the cache. The root and its DCIM folder share the
// serial 0x2a, but only the root is listed as a volume root.
TEST_F(DetectionCache, CardsWithoutAModelCodeAreKnownByTheirVolumeAtItsRoot) {
  const std::string root = "/media/op/CARD", sub = "/media/op/CARD/DCIM", coded = "/media/op/A7";
  reader.serials = {{root, 0x2a}, {sub, 0x2a}, {coded, 7}};
  reader.volume_roots = {root, coded};
  reader.cameras[root] =
      offload_core::camera::structural("Canon", Confidence::Medium, "DCIM card, maker from folder marker");
  reader.cameras[sub] = reader.cameras[root];
  reader.cameras[coded] = camera("Sony-A7IV", "ILCE-7M4");
  auto services = reader.services();

  auto unnamed = resolve_source(root, registry, services);
  EXPECT_EQ(unnamed.identity, "vsn:000000000000002a");
  EXPECT_TRUE(unnamed.detection.needs_registration);
  EXPECT_EQ(unnamed.detection.label, "Canon");

  // Same serial and same camera, but not the root of the volume: no identity is given, so a folder
  // inside a card cannot be registered under the whole card's serial.
  EXPECT_FALSE(resolve_source(sub, registry, services).identity);
  // This path is a volume root with a serial too, yet the model code is preferred over the volume.
  EXPECT_EQ(resolve_source(coded, registry, services).identity, "ILCE-7M4");

  // Registered under exactly the identity that was returned above. The next call finds the name,
  // replaces the maker's label with it and no longer asks for registration.
  ASSERT_TRUE(registry.register_camera("vsn:000000000000002a", "B-cam").ok());
  auto named = resolve_source(root, registry, services);
  EXPECT_EQ(named.detection.label, "B-cam");
  EXPECT_FALSE(named.detection.needs_registration);
  EXPECT_EQ(named.detection.note, "DCIM card, maker from folder marker (named by you, keyed on the volume serial)");
}

}  // namespace
}  // namespace torvel_offload
