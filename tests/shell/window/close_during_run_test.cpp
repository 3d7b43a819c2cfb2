// Closing the main window while a card is copied stops the run, the run
// removes its partial copies, and the program's loop ends once no run is left.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>

#include "app/commands/run_offload.h"
#include "app/commands/run_registries.h"
#include "shell/main_window.h"
#include "shell/shutdown.h"
#include "support/faulty_file_io.h"
#include "support/scratch.h"
#include "shell/window/gtk_pump.h"

namespace velk::shell {
namespace {

namespace fs = std::filesystem;


bool any_partial(const fs::path& root) {
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.path().string().ends_with(".velk-partial")) return true;
  return false;
}

TEST(CloseDuringRun, StopsTheRunRemovesPartialsAndEndsTheLoop) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display (run under xvfb-run)";
  test::ScratchDir dir;
  ::setenv("LOCALAPPDATA", (dir / "appdata").c_str(), 1);
  ::setenv("TORVEL_OFFLOAD_REGISTRY", (dir / "registry.tsv").c_str(), 1);
  test::write_file(dir / "card/CLIP0001.MOV", std::string(3 << 20, 'x'));
  fs::create_directories(dir / "d1");
  fs::create_directories(dir / "d2");

  WindowConfig config;
  config.web_data_dir = dir / "web";
  config.web_cache_dir = dir / "cache";
  auto* window = new MainWindow(config);
  bool quit = false;
  window->on_closed([&] { quit_when_runs_end([&] { quit = true; }); });

  // Hold one destination's copy mid-file so the close lands inside the run.
  auto io = std::make_shared<test::FaultyFileIo>();
  test::FileFault hold;
  hold.block_write_after = 1 << 20;
  io->set_fault(dir / "d1/Acme/2026-12-17_Spot/Cam/A001/CLIP0001.MOV.velk-partial", hold);
  offload_core::card::OffloadRunOptions options;
  options.copy.file_io = io;
  options.copy.stall_limit = std::chrono::seconds(30);

  torvel_offload::OffloadReq req;
  req.token = "card-close";
  req.source = (dir / "card").string();
  req.client = "Acme";
  req.project = "Spot";
  req.date = "2026-12-17";
  req.camera = "Cam";
  req.card = "A001";
  req.destinations = {(dir / "d1").string(), (dir / "d2").string()};
  auto run = std::async(std::launch::async, [&] {
    return torvel_offload::run_offload_blocking(req, window->event_sink(), options);
  });
  ASSERT_TRUE(pump_until([&] { return io->blocked_now() > 0; }));

  gtk_window_close(window->window());  // the close request, as the window manager sends it
  ASSERT_TRUE(pump_until([&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  auto reply = run.get();
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().message.rfind("[stopped] ", 0), 0u) << reply.error().message;

  ASSERT_TRUE(pump_until([&] { return quit; }, std::chrono::seconds(15)));
  EXPECT_EQ(torvel_offload::registered_runs(), 0u);
  // The drive that stopped answering gets its partial file removed once it answers again.
  io->release();
  EXPECT_TRUE(pump_until([&] { return !any_partial(dir / "d1") && !any_partial(dir / "d2"); }, std::chrono::seconds(10)));
  ::unsetenv("LOCALAPPDATA");
  ::unsetenv("TORVEL_OFFLOAD_REGISTRY");
}

}  // namespace
}  // namespace velk::shell
