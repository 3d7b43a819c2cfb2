/*
 * Fills a window configuration with the title, separate web view folders under GLib's user data
 * and cache directories, and the updater's services.
 */
#include "shell/app_context.h"

#include <glib.h>

#include "shell/updater_services.h"

namespace velk::shell {

WindowConfig build_window_config() {
  WindowConfig config;
  config.title = kProductName;
  config.web_data_dir = std::filesystem::path(g_get_user_data_dir()) / "velk" / "webview";
  config.web_cache_dir = std::filesystem::path(g_get_user_cache_dir()) / "velk" / "webview";
  config.services = updater_services();
  return config;
}

}  // namespace velk::shell
