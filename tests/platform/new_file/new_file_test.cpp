// New files that replace nothing and are never seen half-written, through
// renameat2(RENAME_NOREPLACE) and through the claim-and-rename fallback.
#include "platform/new_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <set>
#include <thread>

#include "support/scratch.h"

namespace velk::platform {
namespace {

namespace fs = std::filesystem;
using velk::test::read_file;
using velk::test::write_file;

// Counts hidden entries too, so a leftover temporary file shows up whatever its name.
std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Each test below runs twice, with the parameter passed on as the option: true for the no-replace
// rename and false for the claim. Both must give the same results.
class NewFile : public ::testing::TestWithParam<bool> {
 protected:
  NewFileOptions options() const { return NewFileOptions{GetParam()}; }
  test::ScratchDir dir_;
};

TEST_P(NewFile, WritesOnlyWhereTheNameIsFree) {
  ASSERT_TRUE(write_new_file(dir_ / "report.html", "page", options()).ok());
  EXPECT_EQ(read_file(dir_ / "report.html"), "page");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "report.html").c_str(), &st), 0);
  // The umask can only be read by setting it, so it is set to 0 and put back at once. With a mask
  // of 022 the expected mode is 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);

  write_file(dir_ / "taken.html", "theirs");
  // The link's target is missing, so a check that follows links would call the name free. The name
  // must count as taken, and nothing may be created at the target.
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling.html");
  fs::create_directory(dir_ / "folder.html");
  for (const char* name : {"report.html", "taken.html", "dangling.html", "folder.html"}) {
    Status st2 = write_new_file(dir_ / name, "mine", options());
    ASSERT_FALSE(st2.ok()) << name;
    EXPECT_TRUE(is_name_taken(st2.error())) << name << ": " << st2.error().message;
  }
  EXPECT_EQ(read_file(dir_ / "report.html"), "page");
  EXPECT_EQ(read_file(dir_ / "taken.html"), "theirs");
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  // The four are the report, the taken file, the link and the folder.
  EXPECT_EQ(entries(dir_.path()), 4u);  // no temporary file left behind

  Status missing = write_new_file(dir_ / "no/such/folder/r.html", "x", options());
  ASSERT_FALSE(missing.ok());
  // A missing folder must not look like a taken name, since trying another name would not help.
  EXPECT_FALSE(is_name_taken(missing.error()));
}

TEST_P(NewFile, OneWinnerWhenManyRaceForAName) {
  std::vector<std::thread> writers;
  std::atomic<int> won{0}, taken{0};
  for (int i = 0; i < 16; ++i)
    writers.emplace_back([&, i] {
      // Each writer fills its file with its own letter, so a mix of two writers would show as more
      // than one distinct character.
      Status st = write_new_file(dir_ / "r.html", std::string(100000, static_cast<char>('a' + i)), options());
      if (st.ok()) ++won;
      else if (is_name_taken(st.error())) ++taken;
    });
  for (auto& t : writers) t.join();
  EXPECT_EQ(won.load(), 1);
  // One win and 15 taken names account for all 16 threads, so none failed for another reason.
  EXPECT_EQ(taken.load(), 15);
  const std::string text = read_file(dir_ / "r.html");
  ASSERT_EQ(text.size(), 100000u);
  EXPECT_EQ(std::set<char>(text.begin(), text.end()).size(), 1u);  // one writer's whole file
  EXPECT_EQ(entries(dir_.path()), 1u);
}

INSTANTIATE_TEST_SUITE_P(BothWays, NewFile, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "RenameNoReplace" : "ClaimThenRename"; });

}  // namespace
}  // namespace velk::platform
