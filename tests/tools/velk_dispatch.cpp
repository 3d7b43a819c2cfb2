// velk-dispatch: runs the program's real command dispatcher without a window.
//
//   velk-dispatch COMMAND 'JSON-ARGS' [--after SECONDS COMMAND 'JSON-ARGS']...
//
// Prints each command's reply JSON (or "error: <text>") on standard output,
// one line per command in the order given, and every event the commands
// send as one JSON line {"event":..., "payload":...} on standard error.
// Commands after the first are dispatched SECONDS after the start, while the
// earlier ones still run (to pause or cancel a running offload).
// Session reports get their PDFs when a display is set (DISPLAY or
// WAYLAND_DISPLAY; xvfb-run will do), printed by the program's own
// hidden-window printer; the tool then waits for the PDF threads before it
// exits. Without a display the PDF log says that no PDF was made.
// The printer needs the window's libraries (some 40 MiB once loaded), so
// only the printing build (velk-dispatch-printing, beside this one) links
// them: a run that prints under a display is handed over to it, and every
// other run starts as lean as the engine is.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/commands/dispatcher.h"
#include "app/report/pdf_thread.h"
#include "app/settings/data_dir.h"
#ifdef VELK_DISPATCH_PRINTS
#include <gtk/gtk.h>

#include "shell/report_pdf_printer.h"
#endif

namespace {

using torvel_offload::Json;

class StderrSink final : public torvel_offload::EventSink {
 public:
  void emit(const std::string& event, const Json& payload) override {
    Json line = Json::object();
    line["event"] = event;
    line["payload"] = payload;
    std::lock_guard lock(mutex_);
    std::cerr << line.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
  }

 private:
  std::mutex mutex_;
};

struct Call {
  double after = 0;
  std::string command;
  std::string args;
  std::optional<std::string> reply;
};

bool display_set() {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

// Runs this same call in the printing build beside this program when there
// is a display to print with; returns only when there is none (a build
// without the window), and the run goes on without PDFs.
void hand_over_to_printer([[maybe_unused]] char** argv) {
#ifndef VELK_DISPATCH_PRINTS
  if (!display_set()) return;
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  const std::filesystem::path printer = self.parent_path() / "velk-dispatch-printing";
  ::execv(printer.c_str(), argv);
#endif
}

// Starts GTK and the report printer when there is a display to print with.
bool start_printer(int& argc, char**& argv) {
#ifdef VELK_DISPATCH_PRINTS
  if (!display_set() || !gtk_init_check(&argc, &argv)) return false;
  velk::shell::install_report_printer([] { return true; });
  return true;
#else
  (void)argc;
  (void)argv;
  return false;
#endif
}

// Lets the main loop serve the printer until done() holds.
void serve_until(bool printing, const std::function<bool()>& done) {
  while (!done()) {
#ifdef VELK_DISPATCH_PRINTS
    if (printing) {
      g_main_context_iteration(nullptr, FALSE);
      if (!g_main_context_pending(nullptr)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
#endif
    (void)printing;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int usage() {
  std::cerr << "usage: velk-dispatch COMMAND 'JSON-ARGS' [--after SECONDS COMMAND 'JSON-ARGS']...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Call> calls;
  for (int i = 1; i < argc;) {
    Call c;
    if (std::string(argv[i]) == "--after") {
      if (i + 1 >= argc) return usage();
      c.after = std::stod(argv[i + 1]);
      i += 2;
    }
    if (i >= argc) return usage();
    c.command = argv[i++];
    c.args = i < argc ? argv[i++] : "{}";
    calls.push_back(std::move(c));
  }
  if (calls.empty()) return usage();
  // Only a session report prints; every other command runs without GTK, so
  // nothing it prints can get in the way of the events on standard error.
  bool reports = false;
  for (const auto& call : calls) reports = reports || call.command == "write_session_report";
  if (reports) hand_over_to_printer(argv);

  // As the program's own start-up does.
  offload_app::settings::prepare_data_dir();
  const bool printing = reports && start_printer(argc, argv);
  auto sink = std::make_shared<StderrSink>();
  std::mutex mutex;
  const auto start = std::chrono::steady_clock::now();

  for (auto& call : calls) {
    std::this_thread::sleep_until(start + std::chrono::duration<double>(call.after));
    torvel_offload::Invocation inv;
    inv.command = call.command;
    auto args = torvel_offload::parse_args_text(call.args);
    if (!args) {
      std::lock_guard lock(mutex);
      call.reply = "error: the arguments are not valid JSON";
      continue;
    }
    inv.args = std::move(args->values);
    inv.duplicates = std::move(args->duplicates);
    inv.window = sink;
    Call* target = &call;
    inv.resolve = [&, target](velk::Result<Json> r) {
      std::lock_guard lock(mutex);
      target->reply = r.ok() ? r->dump(-1, ' ', false, Json::error_handler_t::replace) : "error: " + r.error().message;
    };
    torvel_offload::dispatch_command(std::move(inv));
  }

  serve_until(printing, [&] {
    std::lock_guard lock(mutex);
    for (const auto& c : calls)
      if (!c.reply) return false;
    return offload_app::report_pdf::pdf_threads_running() == 0;
  });
  std::lock_guard lock(mutex);
  bool failed = false;
  for (const auto& c : calls) {
    std::cout << *c.reply << "\n";
    failed = failed || c.reply->rfind("error: ", 0) == 0;
  }
  std::cout.flush();
  // Offload threads may still be tidying up; leave without running static
  // destructors under them.
  std::_Exit(failed ? 1 : 0);
}
