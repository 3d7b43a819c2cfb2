/*
 * Answers the page's commands that read or change the stored settings. Each change is made in a
 * callback given to settings::modify, and arguments are decoded before that call, so a bad
 * argument leaves the record untouched. Commands that set one value are built by the setter
 * templates and the rest have functions of their own. hide_drive is the only one registered as
 * Async, because it has to wait for a drive.
 */
#include "app/commands/settings_commands.h"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <string_view>

#include "app/commands/command_reply.h"
#include "app/commands/drive_hide_key.h"
#include "app/settings/recent_names.h"
#include "app/settings/settings_store.h"
#include "common/white_space.h"
#include "engine/clips/contents.h"

namespace torvel_offload {
namespace {

namespace settings = offload_app::settings;
using settings::Settings;

// The limit for the recent clients and for the recent projects, each list counted by itself.
constexpr std::size_t kRecentNames = 30;

// The value itself when it is one of `kept`, else the fallback.
std::string one_of(const std::string& value, std::initializer_list<std::string_view> kept, std::string_view fallback) {
  // The match is exact, with no trimming or change of case: for the theme, "dark" is kept but
  // "Dark" becomes "system".
  for (std::string_view k : kept)
    if (value == k) return value;
  return std::string(fallback);
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// A command that reads one argument and changes the record with it.
template <class T, class Decode, class Apply>
Command setter(const char* key, Decode decode, Apply apply) {
  // The handler keeps key as a bare pointer, so it must live as long as the table; the string
  // literals passed in this file do.
  return {CommandKind::Sync, [key, decode, apply](const ArgReader& a, const std::shared_ptr<EventSink>&) -> velk::Result<Json> {
            auto value = a.required<T>(key, decode);
            if (!value.ok()) return value.error();
            return null_reply(settings::modify([&](Settings& s) { apply(s, *value); }));
          }};
}

template <class Apply>
Command text_setter(const char* key, Apply apply) {
  return setter<std::string>(key, decode_text, apply);
}

template <class Apply>
Command bool_setter(const char* key, Apply apply) {
  return setter<bool>(key, decode_bool, apply);
}

velk::Result<Json> load_settings(const ArgReader&, const std::shared_ptr<EventSink>&) {
  return settings::settings_to_json(settings::load());
}

velk::Result<Json> note_verified_offload(const ArgReader&, const std::shared_ptr<EventSink>&) {
  // The callback hands back the new count, so the reply is the number this change produced and not
  // one read later, after another command could have moved it.
  auto counted = settings::modify([](Settings& s) -> velk::Result<std::uint64_t> {
    // At the largest value the count stays where it is instead of wrapping to 0.
    if (s.verified_offloads < std::numeric_limits<std::uint64_t>::max()) ++s.verified_offloads;
    return s.verified_offloads;
  });
  if (!counted.ok()) return counted.error();
  return Json(*counted);
}

// Empties the recent clients and projects; replies how many names went.
velk::Result<Json> clear_history(const ArgReader&, const std::shared_ptr<EventSink>&) {
  auto removed = settings::modify([](Settings& s) -> velk::Result<std::uint64_t> {
    // Counted before the lists are emptied: 3 clients and 2 projects reply 5, and a name found in
    // both lists counts twice.
    std::uint64_t n = s.clients.size() + s.projects.size();
    s.clients.clear();
    s.projects.clear();
    return n;
  });
  if (!removed.ok()) return removed.error();
  return Json(*removed);
}

// Runs off the window's thread: the hide key is the drive's volume serial,
// which only the drive can tell, and a drive that does not answer in time
// is not hidden.
velk::Result<Json> hide_drive(const ArgReader& a, const PathLimits& limits) {
  auto path = a.required<std::string>("path", decode_text);
  if (!path.ok()) return path.error();
  auto label = a.required<std::string>("label", decode_text);
  if (!label.ok()) return label.error();
  // The drive is asked before settings::modify is called, so a slow drive does not hold up a
  // settings change. The job has its own copy of the path and uses nothing of this function's.
  const auto asked =
      answer_within<std::string>("hide_key", *path, limits.answer, [path = *path] { return drive_hide_key(path); });
  if (!asked)
    return velk::Error::other(did_not_answer(*path, limits.answer, "it was not hidden - try again once it answers"));
  const std::string& key = *asked;
  return null_reply(settings::modify([&](Settings& s) {
    // A drive is recognised by its key alone: hiding it again under another label adds no second
    // entry and keeps the first label.
    bool known = std::any_of(s.hidden_drives.begin(), s.hidden_drives.end(),
                             [&](const settings::HiddenDrive& d) { return d.key == key; });
    if (!known) s.hidden_drives.push_back({key, *label});
  }));
}

velk::Result<Json> unhide_drive(const ArgReader& a, const std::shared_ptr<EventSink>&) {
  auto key = a.required<std::string>("key", decode_text);
  if (!key.ok()) return key.error();
  return null_reply(settings::modify([&](Settings& s) {
    // A key that is not in the list removes nothing and is not treated as an error here.
    std::erase_if(s.hidden_drives, [&](const settings::HiddenDrive& d) { return d.key == *key; });
  }));
}

velk::Result<Json> set_usual_destinations(const ArgReader& a, const std::shared_ptr<EventSink>&) {
  auto paths = a.required<std::vector<std::string>>("paths", decode_text_list);
  if (!paths.ok()) return paths.error();
  auto stored = settings::modify([&](Settings& s) -> velk::Result<std::vector<std::string>> {
    std::vector<std::string> usual;
    for (const std::string& p : *paths) {
      // Trimming comes before the tests for empty and duplicate entries: "/a ", "/a" and a blank
      // entry are stored as "/a" alone, and the order of first appearance is kept.
      std::string trimmed(velk::trim_white_space(p));
      if (!trimmed.empty() && !contains(usual, trimmed)) usual.push_back(std::move(trimmed));
    }
    s.usual_destinations = usual;
    // The cleaned list goes back as the reply, so the page can show what was stored instead of
    // what it sent.
    return usual;
  });
  if (!stored.ok()) return stored.error();
  return Json(*stored);
}

velk::Result<Json> remember_session(const ArgReader& a, const std::shared_ptr<EventSink>&) {
  auto destinations = a.required<std::vector<std::string>>("destinations", decode_text_list);
  if (!destinations.ok()) return destinations.error();
  auto client = a.required<std::string>("client", decode_text);
  if (!client.ok()) return client.error();
  auto project = a.required<std::string>("project", decode_text);
  if (!project.ok()) return project.error();
  // All arguments have been decoded by now, so a session is not stored by halves. The destinations
  // replace the previous ones, while the client and the project join their recent lists.
  return null_reply(settings::modify([&](Settings& s) {
    s.destinations = *destinations;
    settings::push_recent(s.clients, *client, kRecentNames);
    settings::push_recent(s.projects, *project, kRecentNames);
  }));
}

velk::Result<Json> mark_features_seen(const ArgReader& a, const std::shared_ptr<EventSink>&) {
  auto ids = a.required<std::vector<std::string>>("ids", decode_text_list);
  if (!ids.ok()) return ids.error();
  return null_reply(settings::modify([&](Settings& s) {
    // Only adds, so ids seen earlier stay. The test also sees ids added a moment ago, so an id
    // sent twice in one call is stored once.
    for (const std::string& id : *ids)
      if (!contains(s.seen_features, id)) s.seen_features.push_back(id);
  }));
}

}  // namespace

// Each command is assigned under its name, so a later registration of the same name would replace
// it. The limits serve hide_drive only.
void add_settings_commands(CommandTable& table, const PathLimits& limits) {
  table["load_settings"] = {CommandKind::Sync, load_settings};

  // In the one_of setters the fallback is a real choice that is left out of the list: "system" is
  // stored when the page sends it and also for any unknown word.
  table["set_theme"] = text_setter("theme", [](Settings& s, const std::string& v) {
    s.theme = one_of(v, {"light", "dark"}, "system");
  });
  table["set_surface"] = text_setter("surface", [](Settings& s, const std::string& v) {
    s.surface = one_of(v, {"matte"}, "flat");
  });
  table["set_report_paper"] = text_setter("paper", [](Settings& s, const std::string& v) {
    s.report_paper = one_of(v, {"letter"}, "a4");
  });
  table["set_queue_mode"] = text_setter("mode", [](Settings& s, const std::string& v) {
    s.queue_mode = one_of(v, {"wait", "after"}, "join");
    // auto_queue is derived from the mode in the same change, so this command cannot leave the two
    // at odds: "join" gives true, "wait" and "after" give false.
    s.auto_queue = s.queue_mode == "join";
  });
  table["set_cards_at_a_time"] = text_setter("mode", [](Settings& s, const std::string& v) {
    s.cards_at_a_time = one_of(v, {"one"}, "all");
  });
  table["set_date_format"] = text_setter("format", [](Settings& s, const std::string& v) {
    s.date_format = one_of(v, {"yymmdd", "yyyymmdd", "ddmmyyyy"}, "");
  });
  table["set_card_contents"] = text_setter("contents", [](Settings& s, const std::string& v) {
    // Whatever parse makes of the text, one of these two words is stored and not the text itself.
    s.card_contents = offload_core::clips::Contents::parse(v).media_only() ? "media" : "full";
  });
  table["set_updates_email"] = text_setter("email", [](Settings& s, const std::string& v) {
    // The address is stored as sent, without trimming. Giving one also marks the question as
    // asked, so the page need not send set_updates_asked as well.
    s.updates_email = v;
    s.updates_asked = true;
  });
  table["save_ntfy_topic"] = text_setter("topic", [](Settings& s, const std::string& v) {
    // White space around a pasted topic would otherwise become part of its name.
    s.ntfy_topic = std::string(velk::trim_white_space(v));
  });

  table["set_fake_format"] = bool_setter("enabled", [](Settings& s, bool v) { s.fake_format = v; });
  table["set_wrap_single_copy"] = bool_setter("enabled", [](Settings& s, bool v) { s.wrap_single_copy = v; });
  table["set_card_log"] = bool_setter("enabled", [](Settings& s, bool v) { s.card_log = v; });
  table["set_setup_done"] = bool_setter("done", [](Settings& s, bool v) { s.setup_done = v; });
  table["set_updates_asked"] = bool_setter("asked", [](Settings& s, bool v) { s.updates_asked = v; });
  table["set_rated"] = bool_setter("rated", [](Settings& s, bool v) {
    s.rated = v;
    // Set for either answer, yes or no: with 12 verified offloads counted so far, rate_asked_at
    // becomes 12.
    s.rate_asked_at = s.verified_offloads;
  });

  table["note_verified_offload"] = {CommandKind::Sync, note_verified_offload};
  table["clear_history"] = {CommandKind::Sync, clear_history};
  // The limits are captured by value, as the handler runs long after the reference passed to this
  // function may have gone.
  table["hide_drive"] = {CommandKind::Async, [limits](const ArgReader& a, const std::shared_ptr<EventSink>&) {
                           return hide_drive(a, limits);
                         }};
  table["unhide_drive"] = {CommandKind::Sync, unhide_drive};
  table["set_usual_destinations"] = {CommandKind::Sync, set_usual_destinations};
  table["remember_session"] = {CommandKind::Sync, remember_session};
  table["mark_features_seen"] = {CommandKind::Sync, mark_features_seen};
}

}  // namespace torvel_offload
