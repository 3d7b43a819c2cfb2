#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/atomic_write.h"
#include "platform/tool_runner.h"
#include "support/scratch.h"

namespace velk::platform {
namespace {

TEST(AtomicWrite, ReplacesWholeAndLeavesNoTemporary) {
  test::ScratchDir dir;
  auto target = dir / "settings.json";
  test::write_file(target, "old");
  ASSERT_TRUE(write_file_atomic(target, "new contents", {.temp_suffix = ".tmp", .mode = 0600}).ok());
  EXPECT_EQ(test::read_file(target), "new contents");
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp"));
}

TEST(AtomicWrite, FailureLeavesTargetUntouched) {
  test::ScratchDir dir;
  auto target = dir / "x";
  test::write_file(target, "keep");
  // The rename cannot replace a non-empty folder standing under the target name.
  std::filesystem::create_directories(dir / "blocked" / "inner");
  EXPECT_FALSE(write_file_atomic(dir / "blocked", "data").ok());
  EXPECT_FALSE(std::filesystem::exists(dir / "blocked.tmp"));
  EXPECT_EQ(test::read_file(target), "keep");
}

// Names planted at the target and at its temporary name, pointing at a
// file outside: the write replaces the names and leaves that file alone.
TEST(AtomicWrite, NeverWritesThroughAPlantedName) {
  test::ScratchDir dir;
  const std::string startup = "export PATH=/usr/bin\n";
  test::write_file(dir / "home/.profile", startup);
  std::filesystem::create_directories(dir / "proof");
  std::filesystem::create_symlink(dir / "home/.profile", dir / "proof/checksums.csv");
  std::filesystem::create_hard_link(dir / "home/.profile", dir / "proof/checksums.csv.tmp");
  ASSERT_TRUE(write_file_atomic(dir / "proof/checksums.csv", "file,size_bytes\n").ok());
  EXPECT_EQ(test::read_file(dir / "home/.profile"), startup);
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir / "proof/checksums.csv")));
  EXPECT_EQ(test::read_file(dir / "proof/checksums.csv"), "file,size_bytes\n");
}

TEST(ToolRunner, CapturesStatusAndBothStreamsAndTimesOut) {
  auto runner = system_tool_runner();
  auto r = runner->run({"sh", "-c", "echo out; echo err >&2; exit 3"}, std::chrono::seconds(5));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exit_status, 3);
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");

  auto slow = runner->run({"sleep", "5"}, std::chrono::milliseconds(100));
  ASSERT_TRUE(slow.ok());
  EXPECT_TRUE(slow->timed_out);

  auto missing = runner->run({"/nonexistent/tool"}, std::chrono::seconds(1));
  EXPECT_FALSE(missing.ok());
}

TEST(ToolRunner, ArgumentsAreNeverInterpretedByAShell) {
  auto r = system_tool_runner()->run({"echo", "$(id); `id`"}, std::chrono::seconds(5));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "$(id); `id`\n");
}

}  // namespace
}  // namespace velk::platform
