#include "app/commands/card_status_commands.h"

#include <dirent.h>

#include <cerrno>
#include <memory>
#include <set>

#include "app/commands/card_look.h"
#include "common/deadline_probe.h"
#include "app/history/history.h"
#include "engine/clips/card_media.h"
#include "engine/fake_format/card_state.h"
#include "engine/volume/volume_facts.h"
#include "engine/volume/volume_serial.h"

namespace torvel_offload {
namespace {

namespace fs = std::filesystem;
using offload_core::card::FoundSession;

// The page words the seconds a local destination is given this way.
constexpr std::uint64_t kCheckSecs = 10;
// The media check stops after this many entries and then says nothing.
constexpr std::uint64_t kMediaEntryLimit = 20'000;

const char* state_word(std::uint8_t state) {
  switch (state) {
    case 0: return "readable";
    case 1: return "wrapped";
    case 2: return "wrapped-nb";
    default: return "unknown";
  }
}

bool refused(int error) { return error == EACCES || error == EPERM; }

// The card folders every recorded run wrote, newest run first.
std::shared_ptr<const std::vector<fs::path>> recorded_card_folders() {
  auto folders = std::make_shared<std::vector<fs::path>>();
  for (const auto& entry : offload_app::history::read(0))
    for (const auto& folder : entry.folders) folders->emplace_back(folder);
  return folders;
}

// What the destinations told about earlier copies of the card.
struct Tally {
  std::set<std::string> independent_drives;
  bool uncounted_copy = false;  // a complete copy on storage that is no drive of its own
  std::uint64_t folders = 0;
  std::uint64_t checked = 0;
  std::string date;
  bool partial = false;
  Json session = nullptr;
  Json unanswered = Json::array();
  Json pending = Json::array();
  Json asleep = Json::array();
};

void count_destinations(const fs::path& card, std::uint64_t serial, const std::vector<std::string>& destinations,
                        bool more, const CardStatusOptions& options, Tally& t) {
  // Decided from the mount table's text alone: the destination itself is
  // touched only by the probe, where a dead share cannot hold the reply up.
  std::vector<bool> local(destinations.size());
  for (std::size_t i = 0; i < destinations.size(); ++i)
    local[i] = !offload_core::volume::is_network_path(destinations[i]);

  auto context = std::make_shared<const CardLookContext>(CardLookContext{card, recorded_card_folders(), serial});
  const std::string kind = card_look_kind(serial);
  const auto job = card_look_job(context);
  const auto looks = more ? velk::probe::bounded_probe<Look>(kind, destinations, options.more_limit, job)
                          : velk::probe::probe_until<Look>(kind, destinations, local, options.local_limit,
                                                     options.network_limit, job);

  for (std::size_t i = 0; i < destinations.size(); ++i) {
    const std::string& dest = destinations[i];
    if (!looks[i]) {
      (local[i] ? t.unanswered : more ? t.asleep : t.pending).push_back(dest);
      continue;
    }
    const Look& look = *looks[i];
    if (look.kind == Look::Kind::Missing) continue;
    ++t.checked;
    if (look.kind != Look::Kind::Found || !look.session) continue;
    const FoundSession& s = *look.session;
    if (t.date.empty()) t.date = s.layout.date;
    if (s.complete) {
      if (look.separate_drive)
        t.independent_drives.insert(look.independence_key);
      else
        t.uncounted_copy = true;
      ++t.folders;
    } else {
      t.partial = true;
    }
    if (t.session.is_null()) t.session = resumable_dto(s, dest);
  }
}

}  // namespace

CardStatusOptions CardStatusOptions::live() {
  CardStatusOptions o;
  o.card_state = [](const fs::path& card) {
    return static_cast<std::uint8_t>(offload_core::fake_format::card_state(card));
  };
  o.volume_serial = [](const fs::path& card) { return offload_core::volume::volume_serial(card); };
  return o;
}

Json resumable_dto(const FoundSession& session, const std::string& destination) {
  Json j = Json::object();
  j["client"] = session.layout.client;
  j["project"] = session.layout.project;
  j["date"] = session.layout.date;
  j["camera"] = session.layout.camera;
  j["card"] = session.layout.card;
  j["label"] = session.layout.label;
  j["layout"] = session.pattern;
  j["contents"] = session.contents;
  j["complete"] = session.complete;
  j["files_done"] = session.journal_lines;
  j["dest"] = destination;
  return j;
}

std::string card_read_access(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return refused(errno) ? "denied" : "unknown";
  errno = 0;
  const bool denied = ::readdir(dir) == nullptr && refused(errno);
  ::closedir(dir);
  return denied ? "denied" : "ok";
}

Json empty_card_status() {
  Json j = Json::object();
  j["state"] = "";
  j["copies"] = 0;
  j["folders"] = 0;
  j["checked"] = 0;
  j["date"] = "";
  j["partial"] = false;
  j["access"] = "";
  j["unanswered"] = Json::array();
  j["session"] = nullptr;
  j["no_media"] = false;
  j["pending"] = Json::array();
  j["asleep"] = Json::array();
  j["check_secs"] = 0;
  return j;
}

Json card_status_reply(const std::string& card, const std::vector<std::string>& destinations, bool more,
                       const CardStatusOptions& options) {
  const fs::path card_root(card);
  const std::uint8_t state = options.card_state(card_root);
  Tally t;
  // A card without a serial cannot be told from another: no destination is asked.
  if (auto serial = options.volume_serial(card_root))
    count_destinations(card_root, *serial, destinations, more, options, t);
  // Only a readable card is looked at, and only a definite answer counts.
  namespace clips = offload_core::clips;
  const bool no_media = state == 0 && clips::card_has_media(card_root, kMediaEntryLimit) == clips::CardMedia::None;

  Json j = Json::object();
  j["state"] = state_word(state);
  // Copies in memory or on unnamed storage add no drive, but a card whose
  // only complete copy lies there still has one copy.
  std::uint64_t copies = t.independent_drives.size();
  if (copies == 0 && t.uncounted_copy) copies = 1;
  j["copies"] = copies;
  j["folders"] = t.folders;
  j["checked"] = t.checked;
  j["date"] = t.date;
  j["partial"] = t.partial;
  j["access"] = card_read_access(card_root);
  j["unanswered"] = std::move(t.unanswered);
  j["session"] = std::move(t.session);
  j["no_media"] = no_media;
  j["pending"] = std::move(t.pending);
  j["asleep"] = std::move(t.asleep);
  j["check_secs"] = kCheckSecs;
  return j;
}

namespace {

CommandBody status_body(bool more) {
  return [more](const ArgReader& a, const std::shared_ptr<EventSink>&) -> velk::Result<Json> {
    auto path = a.required<std::string>("path", decode_text);
    if (!path.ok()) return path.error();
    auto destinations = a.required<std::vector<std::string>>("destinations", decode_text_list);
    if (!destinations.ok()) return destinations.error();
    try {
      return card_status_reply(*path, *destinations, more);
    } catch (...) {
      return empty_card_status();
    }
  };
}

}  // namespace

void add_card_status_commands(CommandTable& table) {
  table["card_status"] = {CommandKind::Async, status_body(false)};
  table["card_status_more"] = {CommandKind::Async, status_body(true)};
}

}  // namespace torvel_offload
