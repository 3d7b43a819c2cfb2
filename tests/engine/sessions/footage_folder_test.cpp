/*
 * Checks which folder of a copied card is picked as the place where the footage lies. The choice
 * goes by the size of the files directly in each folder, with hidden folders, proof files and
 * partial copies left out. Similar reels side by side can move the answer up to their parent. Each
 * case builds a fresh folder tree, asks once and compares the path.
 */
#include "engine/card/footage_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

namespace offload_core::card {
namespace {

namespace fs = std::filesystem;
using velk::test::ScratchDir;
using velk::test::write_file;

// Sizes stand for gigabytes, scaled down to kilobytes.
void put(const fs::path& p, std::size_t kilobytes) { write_file(p, std::string(kilobytes * 1024, 'x')); }

TEST(FootageFolder, ReelCases) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, std::size_t>> files;  // card-folder-relative name, size
    std::vector<const char*> empty_folders;
    const char* expected;  // relative to the card folder; "" for the card folder itself
  };
  // Sizes of 40, 35 and 30 are close enough for the parent REELS to stand for all three, but 40
  // against 5 is not, so R1 wins alone. The parent is chosen only when it holds nothing but such
  // reels: an empty folder, a folder of folders or a file beside them brings the answer back to
  // R1.
  const Case cases[] = {
      {"all clips in one folder", {{"PRIVATE/M4ROOT/CLIP/C0001.MP4", 40}, {"PRIVATE/M4ROOT/CLIP/C0002.MP4", 3},
                                   {"PRIVATE/M4ROOT/MEDIAPRO.XML", 1}}, {}, "PRIVATE/M4ROOT/CLIP"},
      {"three even reels under an empty parent", {{"REELS/R1/a.mov", 40}, {"REELS/R2/a.mov", 35},
                                                  {"REELS/R3/a.mov", 30}}, {}, "REELS"},
      {"one big reel and a small one", {{"REELS/R1/a.mov", 40}, {"REELS/R2/a.mov", 5}}, {}, "REELS/R1"},
      {"even reels beside an empty folder", {{"REELS/R1/a.mov", 40}, {"REELS/R2/a.mov", 35},
                                             {"REELS/R3/a.mov", 30}}, {"REELS/EMPTY"}, "REELS/R1"},
      {"even reels beside a folder of folders", {{"REELS/R1/a.mov", 40}, {"REELS/R2/a.mov", 35},
                                                 {"REELS/R3/a.mov", 30}, {"REELS/META/X/y.xml", 1}}, {}, "REELS/R1"},
      {"even reels under a parent holding files", {{"REELS/R1/a.mov", 40}, {"REELS/R2/a.mov", 35},
                                                   {"REELS/index.xml", 1}}, {}, "REELS/R1"},
      {"even reels directly in the card folder", {{"R1/a.mov", 40}, {"R2/a.mov", 35}}, {}, ""},
      {"only proof files", {{"_verification/manifest.mhl", 50}, {"_verification/checksums.csv", 5}}, {}, ""},
      {"hidden folders and partial copies left out", {{"CLIP/a.mov", 10}, {".Trash/big.mov", 90},
                                                      {"OTHER/b.mov.velk-partial", 90}}, {}, "CLIP"},
  };
  for (const auto& c : cases) {
    ScratchDir folder;
    for (const auto& [rel, kb] : c.files) put(folder / rel, kb);
    for (const char* rel : c.empty_folders) fs::create_directories(folder / rel);
    // Joining an empty path would add a trailing separator, and the result would not compare equal
    // to the folder itself.
    const fs::path expected = std::string(c.expected).empty() ? folder.path() : folder / c.expected;
    EXPECT_EQ(footage_folder(folder.path()), expected) << c.what;
  }
}

TEST(FootageFolder, LinksAreNotFollowedAndDepthIsBounded) {
  ScratchDir folder, elsewhere;
  put(elsewhere / "huge/a.mov", 90);
  put(folder / "CLIP/a.mov", 2);
  // The link leads to 90 KB against 2 KB in CLIP, so following it would change the answer.
  fs::create_directory_symlink(elsewhere / "huge", folder / "LINKED");
  EXPECT_EQ(footage_folder(folder.path()), folder / "CLIP");

  // Files eleven levels down are never seen.
  put(folder / "1/2/3/4/5/6/7/8/9/10/11/deep.mov", 50);
  EXPECT_EQ(footage_folder(folder.path()), folder / "CLIP");
  // This file is as large as the unseen one but lies ten levels down, the deepest that still
  // counts, so its folder now beats CLIP.
  put(folder / "1/2/3/4/5/6/7/8/9/10/level10.mov", 50);
  EXPECT_EQ(footage_folder(folder.path()), folder / "1/2/3/4/5/6/7/8/9/10");

  // A folder that does not exist is handed back unchanged.
  EXPECT_EQ(footage_folder(folder / "missing"), folder / "missing");
}

}  // namespace
}  // namespace offload_core::card
