// Earlier-session search and archive re-check on copies made by the card
// offload run itself.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/card/card_identity.h"
#include "engine/card/earlier_sessions.h"
#include "engine/card/footage_folder.h"
#include "engine/card/offload_card.h"
#include "engine/mhl/hash_lists.h"
#include "engine/reverify/archive_check.h"
#include "tests/support/scratch.h"

namespace offload_core::card {
namespace {

namespace fs = std::filesystem;
using velk::test::ScratchDir;
using velk::test::write_file;

constexpr std::uint64_t kSerial = 0x5eed;

// media_only is not set here, unlike in the earlier-sessions tests, and the finished copy is
// expected to record its contents as "full".
Layout run_layout() {
  Layout layout;
  layout.client = "Acme";
  layout.project = "Promo";
  layout.date = "2024-05-01";
  layout.camera = "FX3";
  layout.card = "A001";
  layout.label = "A";
  return layout;
}

// Offloads the card to dest and returns the card folder there.
fs::path offload(const fs::path& card, const fs::path& dest) {
  OffloadRunOptions options;
  // A scratch folder is no volume with a serial of its own, so the run is given a fixed one. The
  // searches below find the copy by this same number.
  options.card_serial = [](const fs::path&) { return std::optional<std::uint64_t>(kSerial); };
  std::atomic<bool> stop{false};
  auto report = offload_card_inner(card, {dest}, run_layout(), [](const CardProgress&) {}, stop,
                                   offload::PauseGate(), {}, options);
  // ASSERT cannot be used in a function that returns a value. A failed run is recorded here and
  // gives an empty path, which each caller must check before using it.
  EXPECT_TRUE(report.ok()) << report.error().text();
  if (!report.ok()) return {};
  // There is one status for each destination, and this run has one.
  EXPECT_EQ(report->statuses, std::vector<std::uint8_t>{1});
  return dest / report->card_folder;
}

// Four files in all, which is the count the journal and manifest checks below expect. The clips
// make up 6000 bytes in CLIP, against a few bytes in the folder above it.
void lay_out_card(const fs::path& card) {
  write_file(card / "PRIVATE/M4ROOT/CLIP/C0001.MP4", std::string(3000, 'a'));
  write_file(card / "PRIVATE/M4ROOT/CLIP/C0002.MP4", std::string(2000, 'b'));
  write_file(card / "PRIVATE/M4ROOT/CLIP/C0003.MP4", std::string(1000, 'c'));
  write_file(card / "PRIVATE/M4ROOT/MEDIAPRO.XML", "<x/>");
}

// Runs the search on a folder written by the offload itself, first with its naming record and then
// without, to tie what the run writes to what the search reads.
TEST(OffloadedCopy, FoundAsACompletedSessionThenByItsPathShape) {
  ScratchDir card, dest;
  lay_out_card(card.path());
  const fs::path folder = offload(card.path(), dest.path());
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(footage_folder(folder), folder / "PRIVATE/M4ROOT/CLIP");

  auto found = find_session_on(dest.path(), kSerial, card.path());
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->complete);
  EXPECT_EQ(found->rel, fs::path("Acme/2024-05-01_Promo/FX3 A/A001"));
  EXPECT_EQ(found->layout.camera, "FX3");
  EXPECT_EQ(found->layout.label, "A");
  EXPECT_EQ(found->contents, "full");
  EXPECT_EQ(found->journal_lines, 4u);
  EXPECT_TRUE(found->layout.validate().ok());
  // The files still match the card, but the serial does not, and that alone rules the copy out.
  EXPECT_EQ(find_session_on(dest.path(), kSerial + 1, card.path()), std::nullopt);

  // Numbered by the folder choice and without its record: the path decides.
  fs::rename(folder, folder.parent_path() / "A001_3");
  fs::remove(proof_folder(folder.parent_path() / "A001_3") / kSessionFileName);
  found = find_session_on(dest.path(), kSerial, card.path());
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->layout.card, "A001");
  // In the record, camera and label are separate fields. The path has them joined in one folder
  // name and nothing tells where one ends, so the whole name becomes the camera.
  EXPECT_EQ(found->layout.camera, "FX3 A");
  EXPECT_EQ(found->layout.client, "Acme");
  EXPECT_EQ(found->layout.project, "Promo");
}

// The steps build on one another: the damage done to the copy stays in place for the checks that
// follow.
TEST(OffloadedCopy, ArchiveCheckOfTheCopy) {
  ScratchDir card, dest;
  lay_out_card(card.path());
  const fs::path folder = offload(card.path(), dest.path());
  ASSERT_FALSE(folder.empty());
  const fs::path manifest = proof_folder(folder) / mhl::kManifestFileName;
  std::atomic<bool> stop{false};
  std::vector<std::uint64_t> done;
  auto check = [&] {
    // Cleared so that the progress list describes the latest check alone.
    done.clear();
    return reverify::verify_against_mhl_progress(
        manifest, std::nullopt, [&](std::uint64_t d, std::uint64_t, const std::string&) { done.push_back(d); },
        stop);
  };

  auto report = check();
  ASSERT_TRUE(report.ok()) << report.error().text();
  EXPECT_EQ(report->total, 4u);
  EXPECT_EQ(report->matched, 4u);
  // Progress is reported once before the first file and then after each of the four.
  EXPECT_EQ(done, (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));

  // One byte flipped in place.
  const fs::path clip = folder / "PRIVATE/M4ROOT/CLIP/C0002.MP4";
  std::string bytes = velk::test::read_file(clip);
  // The clip is 2000 times 'b', and the changed byte leaves its length at 2000. Only reading the
  // content can reveal the difference.
  bytes[1000] = 'B';
  write_file(clip, bytes);
  report = check();
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->mismatched, (std::vector<std::string>{"PRIVATE/M4ROOT/CLIP/C0002.MP4"}));
  EXPECT_EQ(report->matched, 3u);

  // A file that is gone appears in the report under its own list, and the check itself still
  // succeeds.
  fs::remove(folder / "PRIVATE/M4ROOT/MEDIAPRO.XML");
  report = check();
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->unreadable, (std::vector<std::string>{"PRIVATE/M4ROOT/MEDIAPRO.XML"}));

  // A manifest cut short is reported, not passed.
  const std::string whole = velk::test::read_file(manifest);
  write_file(manifest, whole.substr(0, whole.size() / 2));
  report = check();
  ASSERT_FALSE(report.ok());
  // Tells a broken manifest apart from a check that was ended through the stop flag.
  EXPECT_FALSE(report.error().is_stop());
}

}  // namespace
}  // namespace offload_core::card
