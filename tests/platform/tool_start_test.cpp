// Starting a tool without waiting for it: the call returns while the tool
// still runs, and the tool is reaped once it ends.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/tool_runner.h"
#include "support/scratch.h"

namespace velk::platform {
namespace {

namespace fs = std::filesystem;

// True once the process has no child left (every started tool reaped).
bool no_children_within(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    siginfo_t info{};
    // WNOWAIT: look without reaping, so only the runner's own reaper reaps.
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(ToolStart, ReturnsWhileTheToolRunsAndReapsIt) {
  test::ScratchDir dir;
  const fs::path gate = dir / "gate", done = dir / "done";
  // The tool waits for the test to open its gate, so the start must have
  // returned before the tool could finish.
  ASSERT_TRUE(system_tool_runner()
                  ->start({"sh", "-c", "while [ ! -e \"$0\" ]; do sleep 0.02; done; touch \"$1\"", gate.string(),
                           done.string()})
                  .ok());
  EXPECT_FALSE(fs::exists(done));
  test::write_file(gate, "");
  for (int i = 0; i < 1000 && !fs::exists(done); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(fs::exists(done));
  EXPECT_TRUE(no_children_within(std::chrono::seconds(20)));
}

TEST(ToolStart, OnlyAToolThatCannotStartIsAnError) {
  auto missing = system_tool_runner()->start({"velk-no-such-tool"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "could not start velk-no-such-tool: No such file or directory");
  EXPECT_TRUE(system_tool_runner()->start({"false"}).ok());  // its exit status is never looked at
  EXPECT_TRUE(no_children_within(std::chrono::seconds(20)));
}

}  // namespace
}  // namespace velk::platform
