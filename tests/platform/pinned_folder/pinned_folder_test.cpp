/*
 * Walks below a folder that is held open, so that later changes to the names above it cannot lead
 * files elsewhere. PinnedFolder::open pins the base, and open_below goes down from it by a
 * relative path, making missing folders when asked and returning another pinned folder. The tests
 * put links, files, ".." and a mounted drive in the way and check both the error and that nothing
 * was made beyond the obstacle.
 */
#include "platform/pinned_folder.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstring>

#include "support/scratch.h"

namespace velk::platform {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScratchDir;
using test::write_file;

TEST(PinnedFolder, FilesNamedThroughItStayInItWhateverIsSwappedInAbove) {
  ScratchDir dir;
  const fs::path root = dir / "drive";
  fs::create_directories(root);
  auto base = PinnedFolder::open(root);
  ASSERT_TRUE(base.ok()) << base.error().message;
  // This folder must be pinned before the rename below, because the test is about a handle that
  // outlives the change of name.
  auto card = base->open_below("Acme/2024_Spot/A001", true);
  ASSERT_TRUE(card.ok()) << card.error().message;
  EXPECT_TRUE(fs::is_directory(root / "Acme/2024_Spot/A001"));

  // The client folder is moved away and a link to another folder put in its place.
  fs::create_directories(dir / "elsewhere/2024_Spot/A001");
  fs::rename(root / "Acme", root / "Acme.moved");
  fs::create_directory_symlink(dir / "elsewhere", root / "Acme");

  // The pinned path still leads to the original folder, now under Acme.moved, while the name Acme
  // already leads to elsewhere.
  write_file(card->path() / "clip.mov", "frames");
  EXPECT_EQ(read_file(root / "Acme.moved/2024_Spot/A001/clip.mov"), "frames");
  EXPECT_FALSE(fs::exists(dir / "elsewhere/2024_Spot/A001/clip.mov"));

  // The same walk now refuses the link, and makes nothing behind it.
  std::filesystem::path stopped;
  // The last argument receives the part of the relative path where the walk stopped: "Acme", the
  // first component, and not the whole path asked for.
  auto again = base->open_below("Acme/2024_Spot/A002", true, &stopped);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(is_link_in_the_way(again.error()));
  EXPECT_EQ(stopped, "Acme");
  EXPECT_EQ(again.error().message, "'Acme' is a link to another place, not a folder");
  EXPECT_FALSE(fs::exists(dir / "elsewhere/2024_Spot/A002"));
}

// Each message names the path down to the component that stopped the walk, not the rest of it.
// "Acme/../../escape" is refused at its first "..", although that step alone would still end in
// the base folder.
TEST(PinnedFolder, AWalkStopsAtWhatIsNotAFolderOfItsOwn) {
  ScratchDir dir;
  const fs::path root = dir / "drive";
  fs::create_directories(root / "Acme/2024");
  fs::create_directories(dir / "other");
  fs::create_directory_symlink(dir / "other", root / "Acme/2024/Cam");
  fs::create_symlink(dir / "gone", root / "dangling");
  write_file(root / "notes.txt", "x");
  auto base = PinnedFolder::open(root);
  ASSERT_TRUE(base.ok());

  struct Case {
    fs::path below;
    bool create;
    int errno_value;
    std::string message;
  } cases[] = {
      {"Acme/2024/Cam/A001", true, ELOOP, "'Acme/2024/Cam' is a link to another place, not a folder"},
      {"dangling/A001", true, ELOOP, "'dangling' is a link to another place, not a folder"},
      {"notes.txt/A001", true, ENOTDIR, "'notes.txt' is a file, not a folder"},
      {"Acme/../../escape", true, EINVAL, "'Acme/..' leads out of the folder it is meant to be in"},
      {"Acme/2024/Missing", false, ENOENT, "'Acme/2024/Missing': No such file or directory"},
  };
  for (const auto& c : cases) {
    auto walked = base->open_below(c.below, c.create);
    ASSERT_FALSE(walked.ok()) << c.below;
    EXPECT_EQ(walked.error().errno_value, c.errno_value) << c.below;
    EXPECT_EQ(walked.error().message, c.message) << c.below;
  }
  // Four of the five cases ask for creation, so these checks show that the refusals came before
  // anything was made through the links or outside the base.
  EXPECT_TRUE(fs::is_empty(dir / "other"));
  EXPECT_FALSE(fs::exists(dir / "gone"));
  EXPECT_FALSE(fs::exists(dir / "escape"));
  EXPECT_FALSE(fs::exists(root / "Acme/2024/Missing"));
}

TEST(PinnedFolder, ADriveMountedInsideStopsTheWalk) {
  ScratchDir dir;
  const fs::path root = dir / "drive";
  fs::create_directories(root / "Acme");
  // Mounting needs privileges that an ordinary test run may lack, so the test is skipped then
  // instead of failing.
  if (::mount("velk-test", (root / "Acme").c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  auto base = PinnedFolder::open(root);
  ASSERT_TRUE(base.ok());
  auto walked = base->open_below("Acme/A001", true);
  ::umount2((root / "Acme").c_str(), MNT_DETACH);
  ASSERT_FALSE(walked.ok());
  EXPECT_TRUE(is_other_drive_in_the_way(walked.error()));
  EXPECT_EQ(walked.error().message, "'Acme' is another drive mounted inside this one");
}

}  // namespace
}  // namespace velk::platform
