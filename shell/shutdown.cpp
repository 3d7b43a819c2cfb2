/*
 * Polls every 50 ms on the GLib main loop until the runs and the PDF threads are each finished or
 * out of time, then quits. What it needs between polls lives in one heap object, which the timeout
 * source owns and frees when it is removed.
 */
#include "shell/shutdown.h"

#include <glib.h>

#include "app/commands/run_registries.h"
#include "app/report/pdf_thread.h"

namespace velk::shell {

void quit_when_work_ends(std::function<void()> quit, std::function<void()> stop_printing, ShutdownWaits waits) {
  using Clock = std::chrono::steady_clock;
  struct Wait {
    Clock::time_point runs_until, pdfs_until, wind_up_until;
    std::function<void()> quit, stop_printing;
    bool printing_stopped = false;
  };
  const auto now = Clock::now();
  // wind_up_until counts from the end of the PDF time: with the defaults, printing is stopped at
  // 20 s and quit follows at about 25 s at the latest.
  auto* wait = new Wait{now + waits.runs, now + waits.pdfs, now + waits.pdfs + waits.pdf_wind_up, std::move(quit),
                        std::move(stop_printing)};
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 50,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Wait*>(data);
        const auto t = Clock::now();
        if (!w->printing_stopped && t >= w->pdfs_until) {
          w->printing_stopped = true;
          w->stop_printing();
        }
        const bool runs_over = torvel_offload::registered_runs() == 0 || t >= w->runs_until;
        const bool pdfs_over = offload_app::report_pdf::pdf_threads_running() == 0 || t >= w->wind_up_until;
        if (!runs_over || !pdfs_over) return G_SOURCE_CONTINUE;
        w->quit();
        return G_SOURCE_REMOVE;
      },
      wait, [](gpointer data) { delete static_cast<Wait*>(data); });
}

}  // namespace velk::shell
