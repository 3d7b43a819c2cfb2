// The updater's commands end to end against a local HTTPS server: the check,
// the install with its progress events, and the restart that waits for no
// offload to be running.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/commands/command_call.h"
#include "app/commands/relaunch.h"
#include "app/commands/run_registries.h"
#include "app/commands/updater_commands.h"
#include "app/update_release.h"
#include "support/scratch.h"
#include "support/tls_file_server.h"

namespace torvel_offload {
namespace {

namespace fs = std::filesystem;
using test::call;
using test::error_of;
using test::RecordingSink;

// Each test gets its own server, signing key and program file in a scratch folder. The updater
// settings and the restart hook live outside the fixture, so TearDown has to take both back.
class UpdaterCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<velk::test::TlsFileServer>(dir_ / "server");
    // Skipping here leaves the settings and the hook unset; gtest passes over the test body but
    // still runs TearDown.
    if (!server_->running()) GTEST_SKIP() << "openssl could not make a test certificate or start its server";
    program_ = dir_ / "app" / "velk";
    velk::test::write_file(program_, "old velk");
    fs::permissions(program_, fs::perms(0755));
    archive_ = velk::test::brotli(kNewProgram);
    // The signature covers the compressed archive, not the unpacked program, and is made with the
    // same version that is published.
    velk::test::publish_release(*server_, "99.0.0", "Notes.", archive_, key_.sign(archive_, "version:99.0.0"));
    set_updater_settings_for_tests(velk::test::updater_settings(*server_, key_, program_));
    // Recording the path and answering success lets a restart be checked without this process
    // being replaced. The lambda holds `this`, so the hook must be cleared before the fixture
    // dies.
    set_relaunch_hook([this](const fs::path& program) {
      relaunched_.push_back(program);
      return velk::Status();
    });
  }
  void TearDown() override {
    set_updater_settings_for_tests(std::nullopt);
    set_relaunch_hook(nullptr);
  }

  static constexpr const char* kNewProgram = "new velk, a little longer than the old one";
  velk::test::ScratchDir dir_;
  std::unique_ptr<velk::test::TlsFileServer> server_;
  velk::test::SigningKey key_ = velk::test::SigningKey::generate();
  fs::path program_;
  std::string archive_;
  std::vector<fs::path> relaunched_;
};

TEST_F(UpdaterCommands, CheckInstallThenRestartOnceNoOffloadRuns) {
  auto pending = call("updater_check");
  ASSERT_TRUE(pending.ok()) << error_of(pending);
  EXPECT_EQ(*pending, (Json{{"version", "99.0.0"}, {"notes", "Notes."}}));

  auto window = std::make_shared<RecordingSink>();
  auto installed = call("updater_download_and_install", {{"version", "99.0.0"}}, window);
  ASSERT_TRUE(installed.ok()) << error_of(installed);
  EXPECT_EQ(*installed, (Json{{"version", "99.0.0"}}));
  EXPECT_EQ(velk::test::read_file(program_), kNewProgram);

  auto events = window->events();
  // Started, at least one Progress and Finished make three. `front()` and `back()` below need a
  // list that is not empty.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().second, (Json{{"event", "Started"}, {"content_length", archive_.size()}}));
  EXPECT_EQ(events.back().second, (Json{{"event", "Finished"}}));
  std::uint64_t received = 0;
  // The condition leaves out the last event: with four events, i takes 1 and 2. The chunk lengths
  // must add up to the compressed size, the same number announced as `content_length`, not to the
  // length of the unpacked program.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].second["event"], "Progress");
    received += events[i].second["chunk_length"].get<std::uint64_t>();
  }
  EXPECT_EQ(received, archive_.size());
  for (const auto& [name, payload] : events) EXPECT_EQ(name, "update-progress");

  // An offload started while the update downloaded: no restart.
  {
    // `run` keeps the offload registered until the closing brace, so the refusal is tested inside
    // the block and the restart after it.
    const std::string token = "card-during-update";
    CancelFlag flag = register_cancel(token);
    CancelRegistration run(token, flag, register_pause(token));
    auto refused = call("updater_relaunch");
    EXPECT_NE(error_of(refused).find("copying right now"), std::string::npos) << error_of(refused);
    EXPECT_TRUE(relaunched_.empty());
  }
  // ctest runs each test in a process of its own; run together, the
  // registry tests leave runs filed without a guard.
  if (registered_runs() > 0) GTEST_SKIP() << "runs of other tests in this process are still registered";
  auto restarted = call("updater_relaunch");
  ASSERT_TRUE(restarted.ok()) << error_of(restarted);
  EXPECT_EQ(relaunched_, std::vector<fs::path>{program_});

  set_relaunch_hook(nullptr);
  EXPECT_NE(error_of(call("updater_relaunch")).find("cannot restart itself"), std::string::npos);
}

TEST_F(UpdaterCommands, RefusalsAreErrorRepliesWithoutProgress) {
  // 0555 takes away the write bit that SetUp gave the owner with 0755. The check itself already
  // refuses, so no version is offered that could not be installed.
  fs::permissions(program_, fs::perms(0555));
  EXPECT_NE(error_of(call("updater_check")).find("cannot replace its own program file"), std::string::npos);
  auto window = std::make_shared<RecordingSink>();
  auto installed = call("updater_download_and_install", {{"version", "99.0.0"}}, window);
  EXPECT_NE(error_of(installed).find("cannot replace its own program file"), std::string::npos);
  EXPECT_TRUE(window->events().empty());
  EXPECT_EQ(velk::test::read_file(program_), "old velk");
}

TEST_F(UpdaterCommands, DownloadPageOpensOnlyOnTheMakersHttpsSite) {
  // Each address misses in its own way: plain http, another host, the maker's name as the front of
  // a longer host, a space after the path, no slash after the host, and a scheme that is not
  // https.
  for (const char* url : {"http://www.maker.example/velk/", "https://evil.example/velk/",
                          "https://maker.example.evil.example/", "https://www.maker.example/velk/ x",
                          "https://www.maker.example", "javascript:alert(1)"}) {
    EXPECT_EQ(error_of(call("updater_open_download_page", {{"url", url}})),
              "only download pages on the maker's https website are opened")
        << url;
  }
}

}  // namespace
}  // namespace torvel_offload
