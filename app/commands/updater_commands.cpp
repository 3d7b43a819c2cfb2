/*
 * Lets the page look for a newer build, install it, restart into it or open a download page
 * instead. Every step takes its own copy of the updater settings, which are the built-in ones
 * unless a test has put others in place. The check answers with a version, and the page passes a
 * version back when it asks for the installation. Progress reaches the page as events while the
 * installation call is still running.
 */
#include "app/commands/updater_commands.h"

#include <mutex>

#include "app/commands/command_reply.h"
#include "app/commands/os_launch.h"
#include "app/commands/relaunch.h"
#include "app/commands/system_commands.h"
#include "app/update/program_file.h"
#include "app/update/update.h"
#include "common/no_destructor.h"

namespace torvel_offload {
namespace {

namespace update = offload_app::update;

struct TestSettings {
  std::mutex mutex;
  std::optional<update::UpdaterSettings> settings;
};

TestSettings& test_settings() {
  static velk::NoDestructor<TestSettings> s;
  return *s;
}

// Returns a copy, so the lock is released before any download begins and a later change of the
// settings cannot disturb a step already under way.
update::UpdaterSettings updater_settings() {
  std::lock_guard lock(test_settings().mutex);
  return test_settings().settings.value_or(update::built_in_updater_settings());
}

velk::Result<Json> check(const ArgReader&, const std::shared_ptr<EventSink>&) {
  auto pending = update::find_pending_update(updater_settings());
  if (!pending.ok()) return pending.error();
  // A successful search that found nothing is no error: the page receives null.
  if (!*pending) return Json(nullptr);
  return Json{{"version", (*pending)->version}, {"notes", (*pending)->notes}};
}

velk::Result<Json> download_and_install(const ArgReader& a, const std::shared_ptr<EventSink>& window) {
  auto version = a.required<std::string>("version", decode_text);
  if (!version.ok()) return version.error();
  // The callbacks hold `window` by reference and so may be used only until this function returns.
  update::DownloadEvents events;
  events.started = [&](std::uint64_t length) {
    window->emit("update-progress", Json{{"event", "Started"}, {"content_length", length}});
  };
  events.progress = [&](std::uint64_t length) {
    window->emit("update-progress", Json{{"event", "Progress"}, {"chunk_length", length}});
  };
  events.finished = [&] { window->emit("update-progress", Json{{"event", "Finished"}}); };
  auto installed = update::download_and_install(updater_settings(), *version, events);
  if (!installed.ok()) return installed.error();
  return Json{{"version", installed->version}};
}

velk::Result<Json> relaunch(const ArgReader&, const std::shared_ptr<EventSink>&) {
  const update::UpdaterSettings settings = updater_settings();
  // A program file named in the settings wins; otherwise the running program's own path is looked
  // up, which can fail. Both cases become one result, checked on the next line.
  auto program = settings.program.empty() ? update::running_program() : settings.program;
  if (!program.ok()) return program.error();
  return null_reply(relaunch_program(*program));
}

velk::Result<Json> open_download_page(const ArgReader& a, const std::shared_ptr<EventSink>&) {
  auto url = a.required<std::string>("url", decode_text);
  if (!url.ok()) return url.error();
  std::optional<std::string> address = openable_url(*url);
  // openable_url also lets plain http through, so the second test narrows the choice to the
  // maker's pages, judged against the endpoints in force. Both refusals give the page the same
  // message.
  if (!address || !update::is_maker_download_page(*address, updater_settings().endpoints)) {
    return velk::Error::invalid_input("only download pages on the maker's https website are opened");
  }
  return null_reply(os_launch(*address));
}

}  // namespace

void add_updater_commands(CommandTable& table) {
  table["updater_check"] = {CommandKind::Async, check};
  table["updater_download_and_install"] = {CommandKind::Async, download_and_install};
  table["updater_relaunch"] = {CommandKind::Sync, relaunch};
  table["updater_open_download_page"] = {CommandKind::Sync, open_download_page};
}

void set_updater_settings_for_tests(std::optional<update::UpdaterSettings> settings) {
  std::lock_guard lock(test_settings().mutex);
  test_settings().settings = std::move(settings);
}

}  // namespace torvel_offload
