// Which copies count as a second drive, end to end through the command-line
// dispatcher: a folder of this computer mounted with a source that reads like
// a server (an overlay, a FUSE union), and a real share served by this
// computer itself, never make a card safe to format beside the work disk; a
// share served from another machine (a network namespace of the test's own)
// does. The destination questions the page asks say the same.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "dispatch_process.h"
#include "reply_checks.h"
#include "support/netns_share.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using velk::test::DispatchProcess;
using velk::test::has_warning;
using velk::test::NetnsShare;
using velk::test::offload_args;
using velk::test::quoted;
using velk::test::run_shell;
using velk::test::ScratchDir;
using velk::test::statuses;
using velk::test::write_file;

// A mount made by a command for one test, lazily unmounted when it goes away.
class CommandMount {
 public:
  CommandMount(const std::string& command, fs::path at) : at_(std::move(at)) {
    fs::create_directories(at_);
    std::string out;
    if (run_shell(command + " 2>&1", &out) == 0)
      mounted_ = true;
    else
      why_ = "'" + command + "' failed: " + out;
  }
  ~CommandMount() {
    if (mounted_) run_shell("umount -l '" + at_.string() + "' 2>/dev/null");
  }
  CommandMount(const CommandMount&) = delete;
  CommandMount& operator=(const CommandMount&) = delete;
  const std::string& why() const { return why_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string why_;
};

class SecondDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(card_ / "DCIM/100TEST/IMG_0001.JPG", std::string(300000, 'a'));
    write_file(card_ / "DCIM/100TEST/IMG_0002.JPG", std::string(200000, 'b'));
  }

  // An overlay of folders of the work disk, mounted at `at` under `source`.
  std::string overlay(const std::string& source, const fs::path& at) {
    const fs::path layers = dir_ / ("layers-" + at.filename().string());
    for (const char* layer : {"low", "up", "work"}) fs::create_directories(layers / layer);
    return "mount -t overlay '" + source + "' -o lowerdir=" + (layers / "low").string() +
           ",upperdir=" + (layers / "up").string() + ",workdir=" + (layers / "work").string() + " '" + at.string() +
           "'";
  }

  // The run to a fresh work-disk folder and `other`, and the destination facts of `other`.
  std::pair<json, json> run_beside_the_work_disk(const fs::path& other) {
    const fs::path work = dir_ / ("work-beside-" + other.filename().string());
    fs::create_directories(work);
    const auto run = dispatch_.run("run_offload", offload_args(card_, {work, other}));
    const auto info = dispatch_.run("destination_info", {{"paths", {other.string()}}});
    EXPECT_TRUE(run.reply().is_object()) << run.out;
    EXPECT_TRUE(info.reply().is_array()) << info.out;
    return {run.reply(), info.reply().is_array() ? info.reply()[0] : json()};
  }

  ScratchDir dir_;
  DispatchProcess dispatch_{dir_.path()};
  fs::path card_ = dir_ / "card";
};

TEST_F(SecondDrive, AFolderOfThisComputerThatReadsLikeAShareIsNoSecondDrive) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting an overlay or a FUSE file system needs root";
  if (::access("/usr/bin/mergerfs", X_OK) != 0) GTEST_SKIP() << "/usr/bin/mergerfs is missing (Debian package mergerfs)";
  const std::string cannot_tell = "Velk cannot tell which physical drive holds ";
  struct Case {
    const char* what;
    std::function<std::string(const fs::path&)> command;
  } cases[] = {
      {"an overlay whose source reads as an NFS export",
       [this](const fs::path& at) { return overlay("nas5:/footage", at); }},
      {"an overlay whose source reads as an SMB share",
       [this](const fs::path& at) { return overlay("//nas6/share", at); }},
      {"a FUSE union named like a share",
       [this](const fs::path& at) {
         fs::create_directories(dir_ / "branch");
         return "mergerfs -o fsname=nas7:/share '" + (dir_ / "branch").string() + "' '" + at.string() + "'";
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path at = dir_ / ("crafted-" + std::to_string(n++));
    CommandMount mounted(c.command(at), at);
    if (!mounted.why().empty()) {
      ADD_FAILURE() << mounted.why();
      continue;
    }
    const auto [reply, facts] = run_beside_the_work_disk(at);
    EXPECT_EQ(statuses(reply), (std::vector<std::string>{"verified", "verified"}));
    EXPECT_EQ(reply["safety"], "single");
    EXPECT_TRUE(has_warning(reply, cannot_tell + quoted(at))) << reply["warnings"];
    EXPECT_EQ(facts["not_separate"],
              cannot_tell + quoted(at) +
                  ", so the copy there does not count as a separate drive toward a safe-to-format result")
        << facts;
  }
}

TEST_F(SecondDrive, AShareServedByThisComputerIsNoSecondDrive) {
  NetnsShare server(dir_ / "server");
  if (!server.skip_reason().empty()) GTEST_SKIP() << server.skip_reason();
  const struct {
    const char* what;
    NetnsShare::Reach reach;
  } cases[] = {
      {"through the loopback address", NetnsShare::Reach::Loopback},
      {"through an address of this computer's own", NetnsShare::Reach::ThisComputersAddress},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path at = dir_ / ("share-" + std::to_string(n++));
    ASSERT_EQ(server.mount(at, c.reach), "");
    const auto [reply, facts] = run_beside_the_work_disk(at);
    EXPECT_EQ(statuses(reply), (std::vector<std::string>{"verified", "verified"}));
    EXPECT_EQ(reply["safety"], "single");
    const std::string why = quoted(at) +
                            " is a share served by this computer, so the copy there is on one of this computer's "
                            "own drives and does not count as a separate drive toward a safe-to-format result";
    EXPECT_TRUE(has_warning(reply, why)) << reply["warnings"];
    EXPECT_EQ(facts["not_separate"], why) << facts;
  }
  EXPECT_FALSE(fs::is_empty(server.served_folder()));  // the copies went through the share
}

TEST_F(SecondDrive, AShareServedFromAnotherMachineIsASecondDrive) {
  NetnsShare server(dir_ / "server");
  if (!server.skip_reason().empty()) GTEST_SKIP() << server.skip_reason();
  const fs::path at = dir_ / "share";
  ASSERT_EQ(server.mount(at), "");
  const auto [reply, facts] = run_beside_the_work_disk(at);
  EXPECT_EQ(statuses(reply), (std::vector<std::string>{"verified", "verified"}));
  EXPECT_EQ(reply["safety"], "verified") << reply["warnings"];
  EXPECT_EQ(facts["key"], "hostip:" + server.server_address());
  EXPECT_TRUE(facts["not_separate"].is_null()) << facts;
  EXPECT_TRUE(fs::exists(velk::test::offload_card_folder(server.served_folder()) / "DCIM/100TEST/IMG_0001.JPG"));
}

}  // namespace
