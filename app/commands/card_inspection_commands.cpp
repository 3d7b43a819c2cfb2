/*
 * Answers the page's questions about a card, such as its camera, its logged files or an earlier
 * copy to resume. A question decodes its arguments, then passes its work to about_card, which
 * limits how long the page waits. Inside the work, answer_or turns an exception into an empty
 * answer, except in blackbox_scan, which reports an error instead. register_camera runs without a
 * limit and clears the cached detections that detect_camera may answer from. The work captures its
 * arguments by value, so it does not depend on the command's local variables.
 */
#include "app/commands/card_inspection_commands.h"

#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/card_log/card_log.h"
#include "app/commands/card_status_commands.h"
#include "app/commands/detection_cache.h"
#include "app/commands/path_answers.h"
#include "app/settings/camera_sightings.h"
#include "common/text.h"
#include "engine/card/card_fingerprint.h"
#include "engine/card/card_naming.h"
#include "engine/card/earlier_sessions.h"
#include "engine/clips/contents.h"
#include "engine/clips/eligibility.h"
#include "engine/clips/file_kinds.h"
#include "engine/registry/camera_registry.h"
#include "engine/volume/volume_serial.h"

namespace torvel_offload {
namespace {

namespace fs = std::filesystem;
using offload_core::clips::Contents;
using offload_core::registry::CameraRegistry;

constexpr const char* kUnreadableCard = "could not read the card";

// JSON null keeps "no value" apart from an empty string.
Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Runs the body's work; when it ends abnormally the page gets `fallback`.
template <class Work>
velk::Result<Json> answer_or(Json fallback, Work&& work) {
  try {
    // An error returned by the work passes through unchanged; only a throw leads to the fallback.
    return work();
  } catch (...) {
    return fallback;
  }
}

// The body's work on the card at `path`, asked as `question` (which holds
// every other argument the answer depends on) within the limit; a card that
// does not answer in time is said not to have answered, and the page is told
// that `so`.
velk::Result<Json> about_card(const PathLimits& limits, const std::string& question, const std::string& path,
                              const std::string& so, std::function<velk::Result<Json>()> work) {
  // There are two layers: an empty optional means the limit ran out, while the Result inside it is
  // the work's own success or error.
  auto answer = answer_within<velk::Result<Json>>(question, path, limits.answer, std::move(work));
  if (!answer) return velk::Error::other(did_not_answer(path, limits.answer, so));
  return *answer;
}

Json camera_dto(const ResolvedSource& r) {
  Json j = Json::object();
  j["label"] = r.detection.label;
  j["confidence"] = std::string(offload_core::camera::confidence_name(r.detection.confidence));
  j["model_code"] = text_or_null(r.detection.model_code);
  j["needs_registration"] = r.detection.needs_registration;
  j["note"] = r.detection.note;
  j["identity"] = text_or_null(r.identity);
  return j;
}

// Has the same keys as camera_dto, so the page reads one shape whether or not detection worked. A
// key added to one belongs in the other too.
Json empty_camera_dto() {
  Json j = Json::object();
  j["label"] = "";
  j["confidence"] = "";
  j["model_code"] = nullptr;
  j["needs_registration"] = false;
  j["note"] = "";
  j["identity"] = nullptr;
  return j;
}

Json eligibility_dto(bool offered, const std::string& reason) {
  Json j = Json::object();
  j["offered"] = offered;
  j["reason"] = reason;
  return j;
}

velk::Result<Json> detect_camera(const ArgReader& a, const PathLimits& limits) {
  auto path = a.required<std::string>("path", decode_text);
  if (!path.ok()) return path.error();
  return about_card(limits, "detect_camera", *path, "its camera could not be read", [path = *path] {
    return answer_or(empty_camera_dto(), [&]() -> Json {
      const auto registry = CameraRegistry::load(offload_core::registry::default_path());
      const ResolvedSource r = resolve_source_cached(path, registry);
      // Only a newly resolved model is logged: the first question about a card records a sighting,
      // and a repeat answered from the cache does not.
      if (r.detection.model_code && !r.cached)
        offload_app::settings::log_camera_sighting(*r.detection.model_code, r.detection.label);
      return camera_dto(r);
    });
  });
}

velk::Result<Json> suggest_card(const ArgReader& a, const PathLimits& limits) {
  auto path = a.required<std::string>("path", decode_text);
  if (!path.ok()) return path.error();
  return about_card(limits, "suggest_card", *path, "no name could be suggested for it", [path = *path] {
    // Null means that there is no suggestion or that the work threw; a card that is too slow gives
    // an error instead.
    return answer_or(nullptr, [&] { return text_or_null(offload_core::card::suggest_card_label(path)); });
  });
}

velk::Result<Json> clips_eligibility(const ArgReader& a, const PathLimits& limits) {
  auto path = a.required<std::string>("path", decode_text);
  if (!path.ok()) return path.error();
  auto contents = a.optional<std::string>("contents", decode_text);
  if (!contents.ok()) return contents.error();
  // Contents left out mean "media" here, but "full" in probe_card_log.
  const bool media_only = Contents::parse(contents->value_or("media")).media_only();
  // The choice is part of the question's text, because the same path can have a different answer
  // for each choice.
  return about_card(limits, media_only ? "clips_eligibility:media" : "clips_eligibility:full", *path,
                    "Velk cannot tell whether a media-only copy is possible", [path = *path, media_only] {
                      return answer_or(eligibility_dto(false, ""), [&] {
                        const auto reason = offload_core::clips::eligibility_for(path, media_only);
                        // A reason exists only when the copy is not possible: none gives offered
                        // true with empty text, and a reason gives offered false with that text.
                        // Offered false without a reason comes from the fallback after a throw.
                        return eligibility_dto(!reason, reason.value_or(""));
                      });
                    });
}

velk::Result<Json> probe_card_log(const ArgReader& a, const PathLimits& limits) {
  auto source = a.required<std::string>("source", decode_text);
  if (!source.ok()) return source.error();
  auto contents = a.optional<std::string>("contents", decode_text);
  if (!contents.ok()) return contents.error();
  const Contents mode = Contents::parse(contents->value_or("full"));
  return about_card(limits, mode.media_only() ? "probe_card_log:media" : "probe_card_log:full", *source,
                    "what was copied of it before is not known", [source = *source, mode] {
                      return answer_or(nullptr, [&]() -> Json {
                        // Null covers a card without log entries, one that cannot be listed, and a
                        // throw. A log that matches no file still gives counts, with recognised
                        // false; with 10 merged entries, 5 known files are enough to make it true.
                        auto probe = offload_app::card_log::probe(source, mode);
                        return probe ? Json(offload_app::card_log::probe_to_json(*probe)) : Json(nullptr);
                      });
                    });
}

velk::Result<Json> find_resumable(const ArgReader& a, const PathLimits& limits) {
  auto source = a.required<std::string>("source", decode_text);
  if (!source.ok()) return source.error();
  auto destinations = a.required<std::vector<std::string>>("destinations", decode_text_list);
  if (!destinations.ok()) return destinations.error();
  // Dumping the list as JSON keeps its order and the borders between names. ["/a","/b"] and
  // ["/b","/a"] are different questions, as they must be, since the first destination with a
  // session wins.
  return about_card(limits, "find_resumable:" + Json(*destinations).dump(), *source,
                    "no earlier copy of it could be looked for", [source = *source, destinations = *destinations] {
                      return answer_or(nullptr, [&]() -> Json {
                        const fs::path card(source);
                        const auto serial = offload_core::volume::volume_serial(card);
                        // Sessions are looked up by volume serial, so without one no destination
                        // is searched.
                        if (!serial) return nullptr;
                        // The list order decides, not completeness: the page
                        // lists its usual destination first.
                        for (const auto& dest : destinations)
                          if (auto session = offload_core::card::find_session_on(dest, *serial, card))
                            return resumable_dto(*session, dest);
                        return nullptr;
                      });
                    });
}

velk::Result<Json> card_fingerprint(const ArgReader& a, const PathLimits& limits) {
  auto path = a.required<std::string>("path", decode_text);
  if (!path.ok()) return path.error();
  return about_card(limits, "card_fingerprint", *path, "its listing could not be read", [path = *path] {
    // As in suggest_card, null stands for both no fingerprint and a throw.
    return answer_or(nullptr, [&] { return text_or_null(offload_core::card::listing_fingerprint(path)); });
  });
}

velk::Result<Json> blackbox_scan(const ArgReader& a, const PathLimits& limits) {
  auto path = a.required<std::string>("path", decode_text);
  if (!path.ok()) return path.error();
  return about_card(limits, "blackbox_scan", *path, "it could not be read", [path = *path]() -> velk::Result<Json> {
    try {
      const fs::path card(path);
      std::error_code ec;
      // This test must come before the tally: tally_card skips folders it cannot open, so a
      // missing card would otherwise be reported as one with zero files.
      if (!fs::is_directory(card, ec)) return velk::Error::invalid_input(kUnreadableCard);
      const CardTally t = tally_card(card);
      // True once a log entry exists and the card can be listed, even if no current file matches;
      // it says less than the probe's recognised.
      const bool on_record = offload_app::card_log::probe(card, Contents::Full).has_value();
      Json j = Json::object();
      j["clips"] = t.clips;
      j["files"] = t.files;
      j["bytes"] = t.bytes;
      j["on_record"] = on_record;
      return j;
    } catch (const std::exception& e) {
      // Failures are errors here, because a fallback of zeros would look like an empty card.
      return velk::Error::other(std::string(kUnreadableCard) + ": " + e.what());
    } catch (...) {
      return velk::Error::other(kUnreadableCard);
    }
  });
}

velk::Result<Json> register_camera(const ArgReader& a, const std::shared_ptr<EventSink>&) {
  auto code = a.required<std::string>("code", decode_text);
  if (!code.ok()) return code.error();
  auto name = a.required<std::string>("name", decode_text);
  if (!name.ok()) return name.error();
  auto registry = CameraRegistry::load(offload_core::registry::default_path());
  // A refused registration returns before the cache is cleared, so the cached detections stay in
  // use.
  if (auto st = registry.register_camera(*code, *name); !st.ok()) return st.error();
  // The next question about any card recognises it again and shows the name.
  clear_detection_cache();
  return Json(nullptr);
}

}  // namespace

// Walks the tree with a list of pending folders instead of recursion, so deep nesting does not use
// up the call stack. What cannot be read is left out without notice, so the totals can be lower
// than what the card holds.
CardTally tally_card(const fs::path& card) {
  CardTally t;
  std::vector<fs::path> folders{card};
  while (!folders.empty()) {
    // Moved out first, because pop_back destroys the element.
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      // A failed step ends this folder only; what was counted before it stays, and the other
      // pending folders are still walked.
      if (ec) break;
      const std::string name = velk::path_text(it->path().filename());
      // Skipping a dot folder also leaves out everything below it; ".velk-offload-log" is not
      // counted for the same reason.
      if (name.starts_with(".")) continue;
      std::error_code type_ec;
      // Looks at the link itself, not its target. A link is then neither folder nor regular file,
      // so it is not counted, and one that points to a parent folder cannot make the walk endless.
      const fs::file_status status = it->symlink_status(type_ec);
      if (type_ec) continue;
      if (fs::is_directory(status)) {
        folders.push_back(it->path());
      } else if (fs::is_regular_file(status)) {
        ++t.files;
        std::error_code size_ec;
        const auto size = it->file_size(size_ec);
        // A file whose size cannot be read still counts as a file, with no bytes added.
        if (!size_ec) t.bytes += size;
        // Clips are counted among the files too: three media files and one other give 3 clips and
        // 4 files.
        if (offload_core::clips::is_media_name(name)) ++t.clips;
      }
    }
  }
  return t;
}

void add_card_inspection_commands(CommandTable& table, const PathLimits& limits) {
  // Fits a body that needs the limits to the handler form of the table. Limits and function
  // pointer are copied into the handler, which is called after this function has returned.
  const auto with = [limits](velk::Result<Json> (*body)(const ArgReader&, const PathLimits&)) {
    return [limits, body](const ArgReader& a, const std::shared_ptr<EventSink>&) { return body(a, limits); };
  };
  table["detect_camera"] = {CommandKind::Async, with(detect_camera)};
  table["suggest_card"] = {CommandKind::Async, with(suggest_card)};
  table["clips_eligibility"] = {CommandKind::Async, with(clips_eligibility)};
  table["probe_card_log"] = {CommandKind::Async, with(probe_card_log)};
  table["find_resumable"] = {CommandKind::Async, with(find_resumable)};
  table["card_fingerprint"] = {CommandKind::Async, with(card_fingerprint)};
  table["blackbox_scan"] = {CommandKind::Async, with(blackbox_scan)};
  // Already has the handler's form and touches no card, so it is entered without the limits.
  table["register_camera"] = {CommandKind::Sync, register_camera};
}

}  // namespace torvel_offload
