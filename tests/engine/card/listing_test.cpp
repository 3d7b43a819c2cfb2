/*
 * Exercises the file system side of a card run on real scratch folders. Listing walks a card for
 * its files, links and empty folders, in a fixed order and without following links. The other
 * tests deal with partial files: how their names are formed, how leftovers are cleared from a
 * destination, and how paths are removed in the background. A small line counter for text files
 * closes the set.
 */
#include "engine/card/listing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "tests/support/scratch.h"

namespace offload_core::card {
namespace {

namespace fs = std::filesystem;
using velk::test::ScratchDir;
using velk::test::write_file;

// Keeps the order of the paths, because the tests check the order as well as the content.
std::vector<std::string> as_text(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.string());
  return out;
}

// System folders are skipped only at the root, only if they are folders, and whatever their case:
// .SPOTLIGHT-V100 is left out, while the plain file .fseventsd is listed.
TEST(WalkFiles, OrderSystemFoldersAndLinks) {
  ScratchDir card;
  write_file(card / ".Trashes/501/film.mov", "x");
  write_file(card / ".SPOTLIGHT-V100/store.db", "x");
  write_file(card / "System Volume Information/x", "x");
  write_file(card / "DCIM/100CANON/A.JPG", "x");
  write_file(card / "DCIM/.Trashes/kept.jpg", "x");  // below the root it is an ordinary folder
  write_file(card / ".fseventsd", "a file, not a folder");
  // These two names show that paths sort component by component: "a" comes before "a.b", so a/b
  // precedes a.b. Comparing whole strings would reverse them, since '.' sorts before '/'.
  write_file(card / "a/b", "x");
  write_file(card / "a.b", "x");
  write_file(card / "a/.hidden", "x");
  write_file(card / "outside/secret.mov", "x");
  fs::create_directory_symlink(card / "outside", card / "DCIM/link-dir");
  fs::create_symlink(card / "a.b", card / "DCIM/link-file");
  // A pipe is neither a regular file nor a link, so it must appear in neither list. Opening one to
  // read would block until something writes to it.
  ASSERT_EQ(::mkfifo((card / "pipe").c_str(), 0600), 0);

  auto files = walk_files(card.path());
  ASSERT_TRUE(files.ok()) << files.error().text();
  // outside/secret.mov appears once, under its own path; following link-dir would list it a second
  // time.
  EXPECT_EQ(as_text(*files),
            (std::vector<std::string>{".fseventsd", "DCIM/.Trashes/kept.jpg", "DCIM/100CANON/A.JPG", "a/.hidden",
                                      "a/b", "a.b", "outside/secret.mov"}));

  // The links met on the way are named, not followed; a link inside a
  // skipped system folder is not met at all.
  fs::create_symlink(card / "a.b", card / ".Trashes/link");
  auto listing = list_card(card.path());
  ASSERT_TRUE(listing.ok());
  EXPECT_EQ(as_text(listing->files), as_text(*files));
  EXPECT_EQ(as_text(listing->links), (std::vector<std::string>{"DCIM/link-dir", "DCIM/link-file"}));
}

TEST(WalkFiles, UnreadableRootFailsEmptyCardListsNothing) {
  ScratchDir card;
  // A root that cannot be read has to be an error. An empty list would look the same as a card
  // with nothing on it.
  EXPECT_FALSE(walk_files(card / "missing").ok());
  EXPECT_FALSE(walk_empty_dirs(card / "missing").ok());
  auto files = walk_files(card.path());
  ASSERT_TRUE(files.ok());
  EXPECT_TRUE(files->empty());
  auto dirs = walk_empty_dirs(card.path());
  ASSERT_TRUE(dirs.ok());
  EXPECT_TRUE(dirs->empty());
}

TEST(WalkEmptyDirs, OnlyFoldersWithNoEntryAtAll) {
  ScratchDir card;
  fs::create_directories(card / "PRIVATE/M4ROOT/SUB");  // M4ROOT holds a folder, so only SUB is empty
  fs::create_directories(card / "MISC");
  fs::create_directories(card / "LINKED");
  // The link counts as an entry, so LINKED is not empty, just as the hidden file keeps HIDDEN off
  // the list.
  fs::create_symlink(card / "MISC", card / "LINKED/link");
  write_file(card / "HIDDEN/.keep", "");
  // Empty, but inside a system folder at the root, so it is not reported.
  fs::create_directories(card / ".Trashes/empty");
  fs::create_directories(card / "a.b");
  fs::create_directories(card / "a/b");
  auto dirs = walk_empty_dirs(card.path());
  ASSERT_TRUE(dirs.ok());
  EXPECT_EQ(as_text(*dirs), (std::vector<std::string>{"MISC", "PRIVATE/M4ROOT/SUB", "a/b", "a.b"}));
}

TEST(PartialPath, AppendsSuffixToTheName) {
  EXPECT_EQ(partial_path("/Volumes/X/Card/A001.mov"), fs::path("/Volumes/X/Card/A001.mov.velk-partial"));
  EXPECT_EQ(partial_path("/Volumes/X/"), fs::path("/Volumes/X/.velk-partial"));
  // A name the suffix would push past 255 bytes gets a short partial name
  // in the same folder, one per final name, still ending in the suffix.
  const std::string fits(242, 'a'), too_long(243, 'a'), longest(255, 'b');
  // The suffix has 13 bytes: 242 + 13 = 255 just fits, while 243 + 13 = 256 does not.
  EXPECT_EQ(partial_path("/d/" + fits), fs::path("/d/" + fits + ".velk-partial"));
  for (const auto& name : {too_long, longest}) {
    const fs::path partial = partial_path("/d/" + name);
    EXPECT_EQ(partial.parent_path(), fs::path("/d"));
    // 17 bytes of short name and the 13 of the suffix.
    EXPECT_EQ(partial.filename().native().size(), 30u) << partial;
    EXPECT_TRUE(partial.filename().native().ends_with(".velk-partial"));
  }
  // Two files of one folder must not share a partial, or they would write over each other.
  EXPECT_NE(partial_path("/d/" + too_long), partial_path("/d/" + longest));
}

TEST(ClearPartials, RemovesLeftoversUnlessKept) {
  ScratchDir dest;
  write_file(dest / "clip.mov.velk-partial", "x");
  write_file(dest / "sub/deep.mov.velk-partial", "x");
  write_file(dest / "sub/keep.mov.velk-partial", "x");  // a card file of that very name
  write_file(dest / "CAPS.MOV.VELK-PARTIAL", "x");
  write_file(dest / "clip.mov", "x");
  write_file(dest / "outside/far.velk-partial", "x");
  fs::create_directory_symlink(dest / "outside", dest / "sub/link");
  fs::create_symlink(dest / "clip.mov", dest / "link.velk-partial");

  // The kept name is given as seen from the folder being cleared. Only deep.mov.velk-partial goes,
  // because sub/link is not followed to outside/far.velk-partial.
  EXPECT_EQ(clear_partials(dest / "sub", {"keep.mov.velk-partial"}), 1u);
  EXPECT_TRUE(fs::exists(dest / "sub/keep.mov.velk-partial"));
  EXPECT_TRUE(fs::exists(dest / "outside/far.velk-partial"));

  // Removed by hand first: clearing from the top would reach it by its real path and raise the
  // count to 3.
  fs::remove(dest / "outside/far.velk-partial");
  EXPECT_EQ(clear_partials(dest.path(), {}), 2u);  // clip.mov.velk-partial and sub/keep...
  EXPECT_FALSE(fs::exists(dest / "clip.mov.velk-partial"));
  // The suffix is matched with its case, so this file is not taken for a leftover.
  EXPECT_TRUE(fs::exists(dest / "CAPS.MOV.VELK-PARTIAL"));
  EXPECT_TRUE(fs::exists(dest / "clip.mov"));
  // A link is left alone even when its own name ends in the suffix.
  EXPECT_TRUE(fs::is_symlink(dest / "link.velk-partial"));
  EXPECT_EQ(clear_partials(dest / "missing", {}), 0u);
}

TEST(TidyLater, RemovesOnAnotherThread) {
  ScratchDir dest;
  write_file(dest / "a.velk-partial", "x");
  // The missing path comes first to show that it does not stop the removal of the one after it.
  tidy_later({dest / "missing", dest / "a.velk-partial"});
  // The call may return before the work is done, so this polls for up to 200 x 5 ms, about one
  // second.
  for (int i = 0; i < 200 && fs::exists(dest / "a.velk-partial"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(fs::exists(dest / "a.velk-partial"));
}

TEST(CountLines, CountsLinesWithContent) {
  ScratchDir dir;
  // Lines of white space alone do not count, and a last line without a line break does. Bytes that
  // are not UTF-8 make the whole file count 0, even though its first line, "a", would count by
  // itself.
  struct Case {
    std::string text;
    std::uint64_t lines;
  } cases[] = {{"a\n\n  \nb", 2},          {"a\r\nb\r\n", 2}, {"", 0},
               {"\xE3\x80\x80\n x \n", 1},  // an ideographic space is white space
               {"a\n\xFF\n", 0}};
  for (const auto& c : cases) {
    write_file(dir / "f.txt", c.text);
    EXPECT_EQ(count_lines(dir / "f.txt", 64), c.lines) << c.text;
  }
  EXPECT_EQ(count_lines(dir / "missing", 64), 0u);
}

}  // namespace
}  // namespace offload_core::card
