// Running the GTK main loop from a test until something has happened.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>

namespace velk::shell {

// Iterates the default main context until done() or the time limit; false on timeout.
inline bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) g_usleep(1000);
  }
  return true;
}

}  // namespace velk::shell
