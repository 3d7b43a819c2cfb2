// The camera registry copy each destination keeps, end to end through the
// command-line dispatcher: what a shared or borrowed drive may hold in its
// place is neither followed nor waited on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "dispatch_process.h"
#include "reply_checks.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using velk::test::DispatchProcess;
using velk::test::offload_args;
using velk::test::read_file;
using velk::test::ScratchDir;
using velk::test::statuses;
using velk::test::write_file;

class DestinationRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(card_ / "DCIM/100TEST/IMG_0001.JPG", std::string(300000, 'a'));
    fs::create_directories(d1_);
    write_file(elsewhere_ / "camera-registry.tsv", "FX9X\tFromElsewhere\n");
  }

  // Runs the offload; the reply, or null when none came within a minute
  // (the process is then stopped).
  json offload_within_a_minute() {
    const fs::path out_file = dir_ / "offload.out";
    const int err_fd = ::open((dir_ / "offload.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = dispatch_.start("run_offload", offload_args(card_, {d1_}), out_file, err_fd);
    ::close(err_fd);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        DispatchProcess::wait(pid);
        return json();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    velk::test::DispatchOutput out;
    out.out = read_file(out_file);
    return out.reply();
  }

  ScratchDir dir_;
  DispatchProcess dispatch_{dir_.path()};
  fs::path card_ = dir_ / "card";
  fs::path d1_ = dir_ / "d1";
  fs::path elsewhere_ = dir_ / "elsewhere";  // a folder outside the destination
};

// ".torvel-offload" planted as a link to another folder: the registry is
// neither read from there nor written there, and the link stays.
TEST_F(DestinationRegistry, AFolderLinkedElsewhereIsNeverReadOrWritten) {
  fs::create_directory_symlink(elsewhere_, d1_ / ".torvel-offload");
  const json reply = offload_within_a_minute();
  ASSERT_TRUE(reply.is_object()) << reply;
  EXPECT_EQ(statuses(reply), (std::vector<std::string>{"verified"}));
  EXPECT_EQ(read_file(elsewhere_ / "camera-registry.tsv"), "FX9X\tFromElsewhere\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere_), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(d1_ / ".torvel-offload")));
  EXPECT_EQ(read_file(dir_ / "registry.tsv").find("FromElsewhere"), std::string::npos);
}

// A pipe in the copy's place: the run still answers, and the copy is
// written afresh as a file of its own.
TEST_F(DestinationRegistry, APipeInTheCopysPlaceDoesNotHoldTheRunUp) {
  fs::create_directories(d1_ / ".torvel-offload");
  const fs::path copy = d1_ / ".torvel-offload/camera-registry.tsv";
  ASSERT_EQ(::mkfifo(copy.c_str(), 0600), 0);
  const json reply = offload_within_a_minute();
  ASSERT_TRUE(reply.is_object()) << "no reply within a minute: " << reply;
  EXPECT_EQ(statuses(reply), (std::vector<std::string>{"verified"}));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(copy)));
  EXPECT_EQ(read_file(copy), read_file(dir_ / "registry.tsv"));
}

}  // namespace
