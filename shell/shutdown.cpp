#include "shell/shutdown.h"

#include <glib.h>

#include "app/commands/run_registries.h"

namespace velk::shell {

void quit_when_runs_end(std::function<void()> quit, std::chrono::milliseconds grace) {
  struct Wait {
    std::chrono::steady_clock::time_point until;
    std::function<void()> quit;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 50,
      [](gpointer data) -> gboolean {
        auto* wait = static_cast<Wait*>(data);
        if (torvel_offload::registered_runs() == 0 || std::chrono::steady_clock::now() >= wait->until) {
          wait->quit();
          return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
      },
      new Wait{std::chrono::steady_clock::now() + grace, std::move(quit)},
      [](gpointer data) { delete static_cast<Wait*>(data); });
}

}  // namespace velk::shell
