/*
 * Carries out the page's requests that act on the desktop rather than on settings or cards. Each
 * body takes its arguments through the ArgReader, passes a decoding error straight back, and then
 * hands the work to the desktop session, the window fitter or the system's launcher. An outside
 * link has to pass openable_url before it is launched. add_system_commands ties the bodies to the
 * names the page calls.
 */
#include "app/commands/system_commands.h"

#include <cstdio>

#include "app/commands/command_reply.h"
#include "app/commands/desktop.h"
#include "app/commands/machine_name.h"
#include "app/commands/os_launch.h"
#include "app/commands/window_fit.h"
#include "common/text.h"
#include "common/white_space.h"

namespace torvel_offload {
namespace {

// Fitting needs both a desktop session and the window that asked. If either is absent, or the
// desktop knows no geometry for that window, the page gets an error and the process-wide fit state
// stays untouched.
velk::Result<Json> fit_window(const ArgReader& a, const std::shared_ptr<EventSink>& window) {
  auto content_px = a.required<double>("contentPx", decode_number);
  if (!content_px.ok()) return content_px.error();
  std::shared_ptr<Desktop> shell = desktop();
  std::shared_ptr<WindowGeometry> geometry = shell && window ? shell->window_of(*window) : nullptr;
  if (!geometry) return velk::Error::other("there is no window to fit");
  return null_reply(fit_window_height(process_fit_state(), *geometry, *content_px));
}

velk::Result<Json> open_url(const ArgReader& a, const std::shared_ptr<EventSink>&) {
  auto url = a.required<std::string>("url", decode_text);
  if (!url.ok()) return url.error();
  // From here on only the checked, trimmed copy is used, so the text that was tested is exactly
  // the text that is launched.
  std::optional<std::string> address = openable_url(*url);
  if (!address) return velk::Error::invalid_input("only http(s) links are allowed");
  return null_reply(os_launch(*address));
}

// This system has no per-program disk-access gate: there is no pane to open
// and the answer to the access question is always yes.
velk::Result<Json> open_privacy_settings(const ArgReader&, const std::shared_ptr<EventSink>&) { return Json(nullptr); }

velk::Result<Json> has_full_disk_access(const ArgReader&, const std::shared_ptr<EventSink>&) { return Json(true); }

velk::Result<Json> name_of_machine(const ArgReader&, const std::shared_ptr<EventSink>&) {
  return Json(machine_name());
}

// Success is silent, so this can be handed over as the callback for either outcome. It captures
// nothing and therefore stays callable after the command has returned.
void report_notification_failure(const velk::Status& shown) {
  if (!shown.ok()) std::fprintf(stderr, "desktop notification failed: %s\n", shown.error().message.c_str());
}

// The page learns nothing of a failure: it only reaches standard error.
velk::Result<Json> notify_done(const ArgReader& a, const std::shared_ptr<EventSink>&) {
  auto title = a.required<std::string>("title", decode_text);
  if (!title.ok()) return title.error();
  auto body = a.required<std::string>("body", decode_text);
  if (!body.ok()) return body.error();
  if (std::shared_ptr<Desktop> shell = desktop()) {
    shell->notify(*title, *body, report_notification_failure);
  } else {
    report_notification_failure(velk::Error::other("no desktop session to show it in"));
  }
  return Json(nullptr);
}

}  // namespace

std::optional<std::string> openable_url(std::string_view url) {
  std::string_view trimmed = velk::trim_white_space(url);
  if (!trimmed.starts_with("http://") && !trimmed.starts_with("https://")) return std::nullopt;
  if (trimmed.find('"') != std::string_view::npos || velk::has_control_character(trimmed)) return std::nullopt;
  // Steps by whole UTF-8 characters, not bytes, because white space outside ASCII takes several
  // bytes. `len` starts at 1 each time, and the decoder sets it to the length of the character it
  // read.
  for (std::size_t i = 0; i < trimmed.size();) {
    std::size_t len = 1;
    if (velk::is_white_space(velk::decode_utf8_at(trimmed, i, &len))) return std::nullopt;
    i += len;
  }
  return std::string(trimmed);
}

void add_system_commands(CommandTable& table) {
  table["fit_window_height"] = {CommandKind::Sync, fit_window};
  table["open_url"] = {CommandKind::Sync, open_url};
  table["open_privacy_settings"] = {CommandKind::Sync, open_privacy_settings};
  table["has_full_disk_access"] = {CommandKind::Sync, has_full_disk_access};
  table["machine_name"] = {CommandKind::Sync, name_of_machine};
  table["notify_done"] = {CommandKind::Sync, notify_done};
}

}  // namespace torvel_offload
