// The shipped executable itself: the worker switch answers without a display,
// and the windowed program starts and keeps running.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/scratch.h"

namespace {

TEST(Program, WorkerSwitchRefusesANonDeviceWithoutADisplay) {
  std::string err;
  int rc = velk::test::run_shell("env -u DISPLAY -u WAYLAND_DISPLAY '" VELK_PROGRAM "' --wrap-device /dev/foo 2>&1", &err);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(err, "refusing: not a raw disk device\n");
}

// Any argument list that asks for the worker but is not exactly switch,
// device and size ends the program with the refusal, never with a window
// (which the administrator prompt would otherwise open with its rights).
TEST(Program, AMalformedWorkerRequestIsRefusedWhereverTheSwitchStands) {
  for (const std::string args : {"--wrap-device", "--automation --unwrap-device", "/dev/sdb1 1024 --wrap-device-nb",
                                 "--wrap-device /dev/sdb1 1024 extra", "--wrap-device=/dev/sdb1 1024"}) {
    std::string err;
    const int rc = velk::test::run_shell("env -u DISPLAY -u WAYLAND_DISPLAY '" VELK_PROGRAM "' " + args + " 2>&1", &err);
    EXPECT_EQ(rc, 1) << args;
    EXPECT_EQ(err,
              "refusing: the worker takes exactly one switch, the card's device and its size - nothing was done\n")
        << args;
  }
}

TEST(Program, StartsItsWindowAndKeepsRunning) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
  velk::test::ScratchDir home;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("HOME", home.path().c_str(), 1);
    execl(VELK_PROGRAM, VELK_PROGRAM, static_cast<char*>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the program ended on its own";
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

}  // namespace
