// Closing the main window while a card is copied stops the run, the run
// removes its partial copies, and the program's loop ends once no run is left.
// Closing it while a report's PDFs print lets them print for a while, then
// drops the rest with a line each, and the loop ends within its time.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "app/commands/run_offload.h"
#include "app/commands/run_registries.h"
#include "app/report/pdf_thread.h"
#include "app/report/print_host.h"
#include "app/temp_home.h"
#include "shell/main_window.h"
#include "shell/shutdown.h"
#include "support/faulty_file_io.h"
#include "support/scratch.h"
#include "shell/window/gtk_pump.h"

namespace velk::shell {
namespace {

namespace fs = std::filesystem;


// Walks the whole tree under root; a single name ending in .velk-partial is enough for true. The
// iterator throws if root does not exist, so the test creates d1 and d2 before it calls this.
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
  // 3 MiB, so that the hold after 1 MiB further down falls inside the file: a card smaller than
  // the hold point would be copied before the close could land.
  test::write_file(dir / "card/CLIP0001.MOV", std::string(3 << 20, 'x'));
  fs::create_directories(dir / "d1");
  fs::create_directories(dir / "d2");

  WindowConfig config;
  config.web_data_dir = dir / "web";
  config.web_cache_dir = dir / "cache";
  auto* window = new MainWindow(config);
  bool quit = false;
  // The first callback is the end of the program's loop, seen here as a flag. The second is called
  // when PDFs have to stop, and no PDF is printed in this test, so it is empty.
  window->on_closed([&] { quit_when_work_ends([&] { quit = true; }, [] {}); });

  // Hold one destination's copy mid-file so the close lands inside the run.
  auto io = std::make_shared<test::FaultyFileIo>();
  // The fault is set for one exact path, built from the request below: destination, client,
  // date_project, camera, card, then the file name with the partial suffix. If a request field
  // changes, this path has to change with it. d2 gets no fault.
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
  // The run blocks its thread, so it gets one of its own while this thread keeps the GTK loop
  // going. The lambda refers to req, options and window, which have to stay in place until the run
  // has ended.
  auto run = std::async(std::launch::async, [&] {
    return torvel_offload::run_offload_blocking(req, window->event_sink(), options);
  });
  // Without this wait the close could come before the copy starts or after it ends, and the test
  // would not show a stop in mid-copy.
  ASSERT_TRUE(pump_until([&] { return io->blocked_now() > 0; }));

  gtk_window_close(window->window());  // the close request, as the window manager sends it
  // A wait of zero seconds only asks whether the run has ended, so the loop goes on serving the
  // close. The write in d1 is still held here: the run has to return without it.
  ASSERT_TRUE(pump_until([&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  auto reply = run.get();
  ASSERT_FALSE(reply.ok());
  // rfind from position 0 can match only at the start, so this checks a prefix.
  EXPECT_EQ(reply.error().message.rfind("[stopped] ", 0), 0u) << reply.error().message;

  ASSERT_TRUE(pump_until([&] { return quit; }, std::chrono::seconds(15)));
  EXPECT_EQ(torvel_offload::registered_runs(), 0u);
  // The drive that stopped answering gets its partial file removed once it answers again.
  io->release();
  // Checked only after release(), because the held write keeps its partial file in d1 until then.
  EXPECT_TRUE(pump_until([&] { return !any_partial(dir / "d1") && !any_partial(dir / "d2"); }, std::chrono::seconds(10)));
  ::unsetenv("LOCALAPPDATA");
  ::unsetenv("TORVEL_OFFLOAD_REGISTRY");
}

// A printer whose pages print at once, except those it holds: a held print
// ends only when the program closes (as the real printer gives up), or,
// when it ignores closing, only when the test lets it go.
class HoldingPrinter final : public offload_app::report_pdf::PrintHost {
 public:
  bool app_open() override { return !closing; }
  velk::Status open_window(const std::string& label, const std::string& address,
                           offload_app::report_pdf::Paper) override {
    std::lock_guard lock(mutex_);
    // The ready mark is added at once, so a caller that looks for it in the address sees a loaded
    // page on its first look.
    address_[label] = address + "#velk-pdf-ready";
    return {};
  }
  std::optional<std::string> current_address(const std::string& label) override {
    std::lock_guard lock(mutex_);
    auto it = address_.find(label);
    return it == address_.end() ? std::nullopt : std::optional(it->second);
  }
  velk::Status print(const std::string&, const fs::path& pdf, offload_app::report_pdf::Paper, unsigned,
                     offload_app::report_pdf::Deadline) override {
    // prints++ gives the count before this call. With hold_from at 1 the first print gets 0 and
    // writes its file; the second gets 1 and waits. The wait ends on released, or on closing
    // unless ignore_closing is set, and both ways out return the error.
    if (prints++ >= hold_from) {
      while (!released && !(closing && !ignore_closing)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return velk::Error::other("the app is closing");
    }
    test::write_file(pdf, "%PDF-1.4\n1 0 obj << /Type /Page >> endobj\n");
    return {};
  }
  void close_window(const std::string& label) override {
    std::lock_guard lock(mutex_);
    address_.erase(label);
  }

  // Atomic because the test's thread sets them while a print on the PDF thread polls them without
  // the mutex. The two plain fields below are not, so they must be set before that thread starts.
  std::atomic<bool> closing{false}, released{false};
  std::atomic<int> prints{0};
  int hold_from = 1;
  bool ignore_closing = false;

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> address_;
};

TEST(CloseWhilePdfsPrint, PdfsGetTheirTimeThenTheRestIsDroppedWithALineAndTheLoopEnds) {
  namespace pdf = offload_app::report_pdf;
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display (run under xvfb-run)";
  struct Case {
    const char* what;
    bool ignore_closing;
  } cases[] = {{"a print that gives up when the program closes", false},
               {"a print that never ends: the loop ends all the same", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh home for each case, so the log read at the end holds the lines of this case alone.
    test::TempHome home;
    test::ScratchDir dir;
    auto printer = std::make_shared<HoldingPrinter>();
    printer->ignore_closing = c.ignore_closing;
    pdf::set_print_host(printer);
    std::vector<offload_app::report::PdfJob> jobs;
    for (const char* name : {"a", "b", "c"}) {
      auto page = std::make_shared<const std::string>(std::string("<div class=\"sheet\">") + name + "</div>");
      test::write_file(dir / name / "r.html", *page);
      jobs.push_back({dir / name / "r.html", page});
    }
    ASSERT_TRUE(pdf::start_pdf_thread(jobs, pdf::Paper::A4));

    // Taken before the shutdown begins, so the spans measured from it cannot come out shorter than
    // the real waits.
    const auto closed = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> stopped, quit;
    ShutdownWaits waits;
    // At most 600 ms until the stop callback and 1500 ms more until the loop ends: 2100 ms in all,
    // well inside the 10 s allowed below.
    waits.pdfs = std::chrono::milliseconds(600);
    waits.pdf_wind_up = std::chrono::milliseconds(1500);
    quit_when_work_ends([&] { quit = std::chrono::steady_clock::now(); },
                        [&] {
                          stopped = std::chrono::steady_clock::now();
                          printer->closing = true;
                        },
                        waits);
    ASSERT_TRUE(pump_until([&] { return quit.has_value(); }, std::chrono::seconds(10)));
    ASSERT_TRUE(stopped.has_value());
    // Job a prints at once but b is held, so work is left for the full 600 ms and the stop may not
    // come sooner.
    EXPECT_GE(*stopped - closed, waits.pdfs);
    if (c.ignore_closing) {
      EXPECT_GE(*quit - closed, waits.pdfs + waits.pdf_wind_up);
      EXPECT_EQ(pdf::pdf_threads_running(), 1u);
      // This print ignores closing, so its thread is still running after the loop has ended.
      // Letting it go here is what allows the wait below to succeed.
      printer->released = true;
    } else {
      EXPECT_LT(*quit - *stopped, waits.pdf_wind_up);
      EXPECT_EQ(pdf::pdf_threads_running(), 0u);
    }
    // The thread has to be gone before the host is taken away and the log is read, or lines could
    // still be missing and the next case would start beside it.
    ASSERT_TRUE(pump_until([] { return pdf::pdf_threads_running() == 0; }));
    pdf::set_print_host(nullptr);
    const std::string log = test::read_file(home.data() / "report-pdf.log");
    EXPECT_NE(log.find(" PDF written: " + (dir / "a/r.pdf").string() + "\n"), std::string::npos) << log;
    for (const char* name : {"b", "c"})
      EXPECT_NE(log.find(" " + (dir / name / "r.pdf").string() + ": the app is closing; no PDF\n"), std::string::npos)
          << log;
  }
}

}  // namespace
}  // namespace velk::shell
