// The shipped executable itself: the worker switch answers without a display,
// the windowed program starts, keeps running and carries its icon, and the
// installation puts the desktop entry and the icon where the desktop looks.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

// Starts the windowed program with a scratch home; answers its process id.
pid_t start_program(const velk::test::ScratchDir& home) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("HOME", home.path().c_str(), 1);
    execl(VELK_PROGRAM, VELK_PROGRAM, static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

void end_program(pid_t pid) {
  int status = 0;
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

// The top-level windows of the display that process `pid` opened and titled
// `title`, by their X window ids (xwininfo and xprop, Debian x11-utils).
std::vector<std::string> windows_of(pid_t pid, const std::string& title) {
  std::string tree;
  velk::test::run_shell("xwininfo -root -children 2>/dev/null", &tree);
  static const std::regex window_id(R"(^\s+(0x[0-9a-f]+) )");
  std::vector<std::string> found;
  std::istringstream lines(tree);
  for (std::string line; std::getline(lines, line);) {
    std::smatch id;
    if (!std::regex_search(line, id, window_id)) continue;
    std::string facts;
    velk::test::run_shell("xprop -id " + id[1].str() + " _NET_WM_PID _NET_WM_NAME 2>/dev/null", &facts);
    if (facts.find("_NET_WM_PID(CARDINAL) = " + std::to_string(pid) + "\n") != std::string::npos &&
        facts.find("_NET_WM_NAME(UTF8_STRING) = \"" + title + "\"\n") != std::string::npos)
      found.push_back(id[1].str());
  }
  return found;
}

// The size a PNG file declares in its header, or {0, 0}.
std::pair<unsigned, unsigned> png_size(const fs::path& file) {
  const std::string bytes = velk::test::read_file(file);
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0) return {0, 0};
  auto word = [&](size_t at) {
    unsigned value = 0;
    for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  return {word(16), word(20)};
}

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
  pid_t pid = start_program(home);
  ASSERT_GE(pid, 0);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the program ended on its own";
  end_program(pid);
}

// What the window manager reads for the title bar, the task switcher and
// the panel: a 32 x 32 picture at least, in the window's _NET_WM_ICON.
TEST(Program, ItsWindowCarriesTheProgramsIcon) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
  ASSERT_EQ(velk::test::run_shell("command -v xprop && command -v xwininfo"), 0)
      << "xprop and xwininfo are missing (Debian package x11-utils, scripts/install-deps.sh)";
  velk::test::ScratchDir home;
  pid_t pid = start_program(home);
  ASSERT_GE(pid, 0);
  std::vector<std::string> windows;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       windows.empty() && std::chrono::steady_clock::now() < until;)
    if (windows = windows_of(pid, "Velk"); windows.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string icon;
  if (!windows.empty()) velk::test::run_shell("xprop -id " + windows.front() + " _NET_WM_ICON 2>&1", &icon);
  end_program(pid);
  ASSERT_FALSE(windows.empty()) << "the program's window was not found on the display";
  EXPECT_NE(icon.find("Icon (32 x 32):"), std::string::npos) << icon.substr(0, 200);
}

// `cmake --install` with a prefix of its own: the desktop entry names the
// icon, and the icon is there in each size of the hicolor theme.
TEST(Program, InstallsItsDesktopEntryAndIconInTheHicolorSizes) {
  velk::test::ScratchDir prefix;
  std::string out;
  ASSERT_EQ(velk::test::run_shell("'" VELK_CMAKE "' --install '" VELK_BUILD_DIR "' --prefix '" + prefix.path().string() +
                                      "' 2>&1",
                                  &out),
            0)
      << out;
  const fs::path icons = prefix / "share/icons/hicolor";
  for (unsigned size : {16u, 24u, 32u, 48u, 64u, 128u, 256u}) {
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    EXPECT_EQ(png_size(icons / folder / "apps/velk.png"), std::make_pair(size, size)) << folder;
  }
  EXPECT_TRUE(fs::is_regular_file(icons / "scalable/apps/velk.svg"));
  const fs::path entry = prefix / "share/applications/velk.desktop";
  ASSERT_TRUE(fs::is_regular_file(entry));
  const std::string text = velk::test::read_file(entry);
  EXPECT_NE(text.find("\nIcon=velk\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=velk\n"), std::string::npos) << text;
  std::string verdict;
  EXPECT_EQ(velk::test::run_shell("desktop-file-validate '" + entry.string() + "' 2>&1", &verdict), 0)
      << "desktop-file-validate (Debian package desktop-file-utils): " << verdict;
  EXPECT_EQ(verdict, "");
}

}  // namespace
