// The card status after real offloads, end to end through the velk-dispatch
// tool: each command runs in a process of its own, as the window would run
// it, sharing only the data folder and the drives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "app/commands/json_args.h"
#include "support/card_image.h"
#include "support/scratch.h"

#ifndef VELK_DISPATCH
#error "VELK_DISPATCH must name the velk-dispatch program"
#endif

namespace torvel_offload {
namespace {

namespace fs = std::filesystem;

class CardStatusDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!card_image_.why_not().empty()) GTEST_SKIP() << card_image_.why_not();
    for (int i = 0; i < 3; ++i)
      velk::test::write_file(card() / "DCIM/100TEST" / ("IMG_000" + std::to_string(i) + ".JPG"),
                             std::string(100'000 + i, 'a' + i));
  }
  void TearDown() override {
    for (const auto& m : mounts_) ::umount2(m.c_str(), MNT_DETACH);
  }
  fs::path card() const { return dir_ / "card"; }

  // The environment of every velk-dispatch run: its data folder and camera
  // registry live in the scratch folder.
  std::vector<std::string> environment() const {
    return {"HOME=" + (dir_ / "home").string(), "LOCALAPPDATA=" + (dir_ / "appdata").string(),
            "TORVEL_OFFLOAD_REGISTRY=" + (dir_ / "registry.tsv").string(), "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  }

  // Starts velk-dispatch; its standard error (the events) comes through *events.
  pid_t start(const std::string& command, const Json& args, int* events) const {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return -1;
    const std::string arg_text = args.dump();
    std::vector<std::string> env = environment();
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(pipe_fds[1], 2);
      ::close(pipe_fds[0]);
      ::close(pipe_fds[1]);
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      ::execle(VELK_DISPATCH, "velk-dispatch", command.c_str(), arg_text.c_str(), static_cast<char*>(nullptr),
               envp.data());
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    *events = pipe_fds[0];
    return pid;
  }

  // Runs one command to its end and parses its reply line.
  Json run(const std::string& command, const Json& args) const {
    std::string env;
    for (const auto& e : environment()) env += "'" + e + "' ";
    std::string out;
    velk::test::run_shell("env -i " + env + "'" VELK_DISPATCH "' " + command + " '" + args.dump() + "' 2>/dev/null",
                          &out);
    Json reply = Json::parse(out, nullptr, false);
    return reply.is_discarded() ? Json("unreadable reply: " + out) : reply;
  }

  Json offload(const std::vector<fs::path>& dests) const {
    Json list = Json::array();
    for (const auto& d : dests) list.push_back(d.string());
    return run("run_offload", {{"req",
                                {{"token", "card-1"}, {"source", card().string()}, {"client", "Acme"},
                                 {"project", "Spot"}, {"date", "2026-12-17"}, {"camera", "Cam"}, {"card", "A001"},
                                 {"destinations", list}}}});
  }
  Json status(const std::vector<fs::path>& dests) const {
    Json list = Json::array();
    for (const auto& d : dests) list.push_back(d.string());
    return run("card_status", {{"path", card().string()}, {"destinations", list}});
  }

  // A tmpfs of its own: storage in memory, beside the work disk.
  std::string mount_tmpfs(const fs::path& at) {
    fs::create_directories(at);
    if (::mount("velk-tmpfs", at.c_str(), "tmpfs", 0, "size=256m") != 0)
      return std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    mounts_.push_back(at);
    return {};
  }

  velk::test::ScratchDir dir_;
  velk::test::CardImage card_image_{dir_ / "card", 256};
  std::vector<fs::path> mounts_;
};

// This machine has one disk, so no two destinations here are independent
// drives: a copy in memory is a copy but never a drive of its own, and two
// folders of one disk are one drive.
TEST_F(CardStatusDispatch, CopiesInMemoryAndOnOneDiskCountAsOneDrive) {
  const fs::path tmpfs = dir_ / "tmpfs", d1 = dir_ / "d1", d2 = dir_ / "d2";
  if (auto why = mount_tmpfs(tmpfs); !why.empty()) GTEST_SKIP() << why;
  fs::create_directories(d1);
  fs::create_directories(d2);

  ASSERT_EQ(offload({tmpfs, d1})["safety"], "single") << "a copy in memory is no second drive";
  Json s = status({tmpfs, d1});
  EXPECT_EQ(s["copies"], 1);
  EXPECT_EQ(s["folders"], 2);
  EXPECT_EQ(s["checked"], 2);
  EXPECT_EQ(s["partial"], false);
  EXPECT_EQ(s["session"]["complete"], true);
  EXPECT_EQ(s["session"]["dest"], tmpfs.string());
  // The memory copy alone still counts as one copy.
  EXPECT_EQ(status({tmpfs})["copies"], 1);

  ASSERT_EQ(offload({d2})["safety"], "single");
  s = status({d1, d2});
  EXPECT_EQ(s["copies"], 1);
  EXPECT_EQ(s["folders"], 2);
}

TEST_F(CardStatusDispatch, AnOffloadKilledMidRunLeavesAHalfDoneCopy) {
  // Enough footage that the run is still copying when it is killed.
  for (int i = 0; i < 40; ++i)
    velk::test::write_file(card() / "DCIM/101TEST" / ("MVI_" + std::to_string(1000 + i) + ".MP4"),
                           std::string(4 << 20, static_cast<char>('A' + i % 26)));
  const fs::path d1 = dir_ / "d1";
  fs::create_directories(d1);
  Json req = {{"token", "card-2"}, {"source", card().string()}, {"client", "Acme"}, {"project", "Spot"},
              {"date", "2026-12-17"}, {"camera", "Cam"},        {"card", "A001"},   {"destinations", {d1.string()}}};
  int events = -1;
  pid_t pid = start("run_offload", {{"req", req}}, &events);
  ASSERT_GT(pid, 0);
  FILE* in = ::fdopen(events, "r");
  ASSERT_NE(in, nullptr);
  char line[4096];
  bool killed = false;
  while (std::fgets(line, sizeof line, in)) {
    Json e = Json::parse(line, nullptr, false);
    if (!e.is_discarded() && e["payload"].value("done_files", 0) >= 2) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  std::fclose(in);
  ASSERT_TRUE(killed) << "the run ended before it could be killed";
  ASSERT_TRUE(WIFSIGNALED(wstatus));

  Json s = status({d1});
  EXPECT_EQ(s["copies"], 0);
  EXPECT_EQ(s["folders"], 0);
  EXPECT_EQ(s["checked"], 1);
  EXPECT_EQ(s["partial"], true);
  ASSERT_TRUE(s["session"].is_object()) << s.dump();
  EXPECT_EQ(s["session"]["complete"], false);
  EXPECT_EQ(s["session"]["card"], "A001");
  EXPECT_GE(s["session"]["files_done"].get<std::uint64_t>(), 2u);
}

}  // namespace
}  // namespace torvel_offload
