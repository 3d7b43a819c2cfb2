// Velk's start-up. One executable, two roles: with a wrap-worker switch it
// flips a card partition's first bytes (run with administrator rights) and
// exits; otherwise it is the windowed application.
#include <gtk/gtk.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/scripted_folder_picker.h"
#include "app/config/program_endpoints.h"
#include "app/report/make_pdfs.h"
#include "app/settings/data_dir.h"
#include "app/settings/obsolete_files.h"
#include "engine/fake_format/worker.h"
#include "shell/app_context.h"
#include "shell/desktop_colour_scheme.h"
#include "shell/desktop_gtk.h"
#include "shell/folder_chooser.h"
#include "shell/main_window.h"
#include "shell/relaunch.h"
#include "shell/report_pdf_printer.h"
#include "shell/shutdown.h"
#include "shell/window_icon.h"

namespace {

// Builds the window configuration on a thread with an 8 MiB stack.
std::optional<velk::shell::WindowConfig> build_context_on_own_thread() {
  struct Job {
    velk::shell::WindowConfig config;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        static_cast<Job*>(p)->config = velk::shell::build_window_config();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::nullopt;
  pthread_join(thread, nullptr);
  return job.config;
}

}  // namespace

int main(int argc, char** argv) {
  {
    std::vector<std::string> args(argv, argv + argc);
    auto worker = offload_core::fake_format::run_privileged_worker_if_requested(args);
    if (worker.has_value()) {
      if (worker->ok()) return 0;
      std::cerr << worker->error().message << "\n";
      return 1;
    }
  }

  offload_app::settings::remove_obsolete_gemini_key();
  offload_app::settings::prepare_data_dir();
  velk::shell::register_relaunch(argc, argv);

  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << "error while running Velk: no display could be opened\n";
    return 101;
  }
  auto config = build_context_on_own_thread();
  if (!config) {
    std::cerr << "unable to create thread with 8MiB stack\n";
    return 101;
  }
  // Only the tests' switch lets WebKitWebDriver take the window.
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--automation") config->automation = true;
  // With it, and only with it, a test may send the forms to a server of its
  // own on this machine.
  if (const char* local = std::getenv("VELK_TEST_WEB_SERVICE"); config->automation && local && *local) {
    if (!offload_app::config::use_local_web_service(local)) {
      std::cerr << "VELK_TEST_WEB_SERVICE must be a server on this machine (http://127.0.0.1:PORT)\n";
      return 2;
    }
  }
  // Folder answers stand in for the desktop chooser in the tests, and only there.
  const auto folder_answers = torvel_offload::folder_answer_switches(std::vector<std::string>(argv, argv + argc));
  if (!folder_answers.empty() && !config->automation) {
    std::cerr << "error: --folder-answer is a test switch and needs --automation\n";
    return 2;
  }
  velk::shell::follow_desktop_colour_scheme();
  velk::shell::use_program_icon();

  auto* window = new velk::shell::MainWindow(*config);  // lives until the process ends
  velk::shell::register_desktop(*window);
  velk::shell::register_folder_chooser(window->window());
  if (!folder_answers.empty()) torvel_offload::set_folder_picker(torvel_offload::scripted_folder_picker(folder_answers));
  // Closing the window leaves the reports' PDFs time to print; once that is
  // over the program takes no more PDF work.
  auto closing = std::make_shared<std::atomic<bool>>(false);
  velk::shell::install_report_printer([closing] { return !closing->load(); });
  window->on_closed([closing] {
    velk::shell::quit_when_work_ends(gtk_main_quit, [closing] { closing->store(true); });
  });
  gtk_main();

  // Nothing of a print given up, or of a PDF thread still stuck in one,
  // stays in the temporary folder.
  offload_app::report_pdf::remove_temp_pdfs();
  std::fflush(nullptr);
  // Detached engine threads may still be running: leave without running
  // static destructors under them.
  std::_Exit(0);
}
