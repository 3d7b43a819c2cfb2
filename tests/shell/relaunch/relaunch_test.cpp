// The shell's restart replaces the process with the given program file,
// passing on the arguments the program was started with.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/commands/relaunch.h"
#include "shell/relaunch.h"
#include "support/scratch.h"

namespace velk::shell {
namespace {

TEST(Relaunch, ExecsTheNewProgramWithTheSameArguments) {
  velk::test::ScratchDir dir;
  const std::filesystem::path program = dir / "velk", out = dir / "args";
  // The script prints each argument followed by a bar, so "two words" arriving as one argument
  // shows as `two words|` and a split one as `two|words|`. "$@" leaves out the program name, so
  // /old/velk is not expected in the output.
  velk::test::write_file(program, "#!/bin/sh\nprintf '%s|' \"$@\" > '" + out.string() + "'\n");
  std::filesystem::permissions(program, std::filesystem::perms(0755));

  // A successful restart replaces the calling process, so it runs in a child and the test process
  // survives to check the result.
  pid_t child = ::fork();
  if (child == 0) {
    char arg0[] = "/old/velk", arg1[] = "--sync", arg2[] = "two words";
    char* argv[] = {arg0, arg1, arg2, nullptr};
    register_relaunch(3, argv);
    (void)torvel_offload::relaunch_program(program);
    ::_exit(99);  // only reached when the restart failed
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // 0 comes from the script's own end; 99 would mean that the restart returned.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(velk::test::read_file(out), "--sync|two words|");
}

TEST(Relaunch, AMissingProgramIsAnError) {
  pid_t child = ::fork();
  if (child == 0) {
    char arg0[] = "velk";
    char* argv[] = {arg0, nullptr};
    register_relaunch(1, argv);
    // The child reports its verdict through its exit status, since a failed expectation recorded
    // there would not reach the parent.
    velk::Status st = torvel_offload::relaunch_program("/nonexistent/velk");
    ::_exit(!st.ok() && st.error().text().find("could not restart") != std::string::npos ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace velk::shell
