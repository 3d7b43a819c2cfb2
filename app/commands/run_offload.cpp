/*
 * Carries one offload request from the page to the engine and turns the engine's report into the
 * page's reply. run_offload_blocking registers the token, checks the request, compares the card
 * and reads its log when asked, and then starts the copy. After a finished copy it syncs the
 * registry, builds the reply and records the run, in that order, because record_run takes its
 * figures from the reply. Card and drive calls made here are watched with the run's own cancel
 * flag and stall limit. Destinations are matched between request and report by index, so their
 * order must not change on the way.
 */
#include "app/commands/run_offload.h"

#include <chrono>

#include "app/card_log/card_log.h"
#include "app/commands/destination_checks.h"
#include "app/commands/registry_sync.h"
#include "app/commands/run_registries.h"
#include "app/commands/same_card.h"
#include "engine/offload/card_reads.h"
#include "engine/offload/stall.h"
#include "app/history/history.h"
#include "common/text.h"
#include "engine/card/footage_folder.h"
#include "engine/clips/contents.h"
#include "engine/clips/file_kinds.h"
#include "engine/layout/layout_template.h"
#include "engine/registry/camera_registry.h"

namespace torvel_offload {
namespace {

namespace fs = std::filesystem;
namespace offload = offload_core::offload;
using offload_core::card::CardReport;
using offload_core::card::DestStatus;

// Looked for directly in the source folder after a run, to correct the count of files left out.
constexpr const char* kOnCardLog = ".velk-offload-log";

Json path_or_null(const std::optional<fs::path>& p) {
  return p ? Json(velk::path_text(*p)) : Json(nullptr);
}

// A destination without a status in the report reads as NotVerified, so a missing result can never
// count as a verified one.
std::uint8_t status_of(const CardReport& report, std::size_t i) {
  return i < report.statuses.size() ? report.statuses[i] : static_cast<std::uint8_t>(DestStatus::NotVerified);
}

// The hung list may be shorter than the destinations; a missing entry reads as not hung.
bool hung_at(const CardReport& report, std::size_t i) { return i < report.hung.size() && report.hung[i]; }

// Destinations that ended verified: every file verified there and its proof
// files written (a copy whose proof could not be written is not counted).
std::uint64_t dest_verified(const CardReport& report) {
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < report.destinations.size(); ++i)
    n += status_of(report, i) == static_cast<std::uint8_t>(DestStatus::Verified) ? 1 : 0;
  return n;
}

// The engine's path of destination i joined with rel, unless the
// destination was skipped or the engine gave no status for it.
std::optional<fs::path> dest_folder(const CardReport& report, std::size_t i, const fs::path& rel) {
  // A missing status gives no folder here, although status_of would call it NotVerified: no path
  // is named for a destination the engine said nothing about.
  if (i >= report.statuses.size() || i >= report.destinations.size()) return std::nullopt;
  if (report.statuses[i] == static_cast<std::uint8_t>(DestStatus::Skipped)) return std::nullopt;
  // Joining an empty path would add a trailing separator, so an empty rel returns the destination
  // as it is.
  return rel.empty() ? report.destinations[i] : report.destinations[i] / rel;
}

// First verified destination; else the first failed one that kept answering.
std::optional<std::size_t> primary_destination(const CardReport& report) {
  // Two passes, so that a verified destination wins over a failed one that stands earlier: for
  // NotVerified, Verified the answer is index 1, not 0.
  for (std::size_t i = 0; i < report.statuses.size(); ++i)
    if (report.statuses[i] == static_cast<std::uint8_t>(DestStatus::Verified)) return i;
  for (std::size_t i = 0; i < report.statuses.size(); ++i)
    if (report.statuses[i] == static_cast<std::uint8_t>(DestStatus::NotVerified) && !hung_at(report, i)) return i;
  // Reached when the destinations were skipped, or failed and hung; manifest_dir, card_dir and
  // clips_dir are then null in the reply.
  return std::nullopt;
}

// Any level other than 1 and 2 reads as failed, so an unexpected number is not shown as a good
// result.
std::string safety_word(std::uint8_t safety) {
  return safety == 2 ? "verified" : safety == 1 ? "single" : "failed";
}

// A call on the card outside the engine's run, watched as the run watches
// its own: a card that stops answering, or a stop, ends the wait with the
// sentence to reply.
template <class T>
velk::Result<T> on_card(std::function<T()> job, const offload::CallWatch& watch, std::string_view doing) {
  // A call that stalls is left behind and may still be running after this function has returned.
  // The job must therefore own what it uses, and the callers capture by value.
  auto outcome = offload::call_watched<T>([job = std::move(job)](offload::Activity&) { return job(); }, watch);
  if (outcome.answered()) return std::move(*outcome.value);
  if (outcome.end == offload::CallEnd::Stopped)
    return velk::Error::interrupted(std::string(offload_core::card::kStoppedBetweenFiles));
  // Any end that is neither an answer nor a stop is told as a stall, with the limit in whole
  // seconds.
  return velk::Error::other(offload::card_stall_text(doing, offload::whole_stall_secs(watch.stall_limit)));
}

// The card log and history steps after a finished run; their failures are
// their own and never change the reply. The card log reads a destination
// and writes the card: a drive or a card that does not answer is left
// behind, and the history is written all the same.
void record_run(const OffloadReq& req, const CardReport& report, const Json& dto, std::uint64_t seconds,
                const offload::CallWatch& watch) {
  const fs::path source(req.source);
  // Takes the journal of the first verified destination only: the break ends the loop after one
  // attempt, whether or not that call was answered. With no verified destination the card log is
  // not touched.
  for (std::size_t i = 0; i < report.statuses.size() && i < report.destinations.size(); ++i) {
    if (report.statuses[i] != static_cast<std::uint8_t>(DestStatus::Verified)) continue;
    fs::path journal = report.destinations[i] / report.card_folder / "_verification" / ".offload-journal.tsv";
    std::string label = velk::last_component_text(report.destinations[i]);
    // When the path yields no last component, the destination as the page sent it serves as the
    // label.
    if (label.empty()) label = req.destinations[i];
    (void)offload::call_watched<bool>(
        [source, journal, label](offload::Activity&) {
          offload_app::card_log::record(source, journal, label);
          return true;
        },
        watch);
    break;
  }
  offload_app::history::Entry entry;
  entry.at = offload_app::history::now_stamp();
  entry.card = req.card;
  entry.camera = req.camera;
  entry.source = req.source;
  // The figures are read from the reply, so the history agrees with what the page was told. Each
  // key used here must be one that card_report_dto sets.
  entry.safety = dto["safety"].get<std::string>();
  entry.files = dto["total_files"].get<std::uint64_t>();
  entry.bytes = dto["total_bytes"].get<std::uint64_t>();
  entry.verified = static_cast<std::uint32_t>(dto["dest_verified"].get<std::uint64_t>());
  entry.destinations = static_cast<std::uint32_t>(dto["dest_count"].get<std::uint64_t>());
  // A skipped destination has a null card_dir and adds no folder; a failed one that has a folder
  // is still listed.
  for (const auto& d : dto["destinations"])
    if (!d["card_dir"].is_null()) entry.folders.push_back(d["card_dir"].get<std::string>());
  // The history keeps the word the request used, while the reply's own contents field knows only
  // media and full.
  entry.contents = req.contents;
  entry.seconds = seconds;
  offload_app::history::record(entry);
}

}  // namespace

std::optional<std::string> refuse_request(const OffloadReq& req) {
  // A relative path would be taken from the program's working folder, not
  // from the card the operator chose.
  if (!fs::path(req.source).is_absolute())
    return "the card folder must be given as a full path, not '" + req.source + "'. Nothing was copied";
  for (const auto& destination : req.destinations)
    if (!fs::path(destination).is_absolute()) return std::string(kNotAFullPath) + " (" + destination + ")";
  // Contents::parse later takes the same text, so an unknown word is stopped here instead of
  // running as whatever parse makes of it.
  if (!offload_core::clips::Contents::is_known(req.contents))
    return "the contents setting '" + req.contents +
           "' is not one Velk knows (full, media or clips). Nothing was copied";
  return std::nullopt;
}

std::string phase_word(std::uint8_t phase) {
  switch (phase) {
    case 0: return "copying";
    case 1: return "verifying";
    case 2: return "checking";
    // Takes 3 and any higher number, so the page gets a word for every phase.
    default: return "paused";
  }
}

Json progress_dto(const std::string& token, const offload_core::card::CardProgress& p) {
  Json j = Json::object();
  // Runs share one event name, so the token is what tells the page which card a payload belongs
  // to.
  j["token"] = token;
  j["done_files"] = p.done_files;
  j["total_files"] = p.total_files;
  j["done_bytes"] = p.done_bytes;
  j["total_bytes"] = p.total_bytes;
  j["sizes_known"] = p.sizes_known;
  j["current_file"] = p.current_file;
  j["phase"] = phase_word(p.phase);
  return j;
}

Json card_report_dto(const OffloadReq& req, const CardReport& report, bool log_on_card) {
  const fs::path session_rel = report.layout.session_rel();
  Json destinations = Json::array();
  // One entry for each requested destination, in the request's order, even where the engine gave
  // no status; such an entry has null folders.
  for (std::size_t i = 0; i < req.destinations.size(); ++i) {
    std::uint8_t status = status_of(report, i);
    auto card_dir = dest_folder(report, i, report.card_folder);
    auto session_dir = card_dir ? dest_folder(report, i, session_rel) : std::nullopt;
    Json d = Json::object();
    d["path"] = req.destinations[i];
    d["status"] = status == 0 ? "skipped" : status == 1 ? "verified" : "failed";
    d["card_dir"] = path_or_null(card_dir);
    d["session_dir"] = path_or_null(session_dir);
    destinations.push_back(std::move(d));
  }

  std::optional<fs::path> card_dir, manifest_dir, clips_dir;
  // The reply's single folders come from one destination. When none was verified they can point
  // into a failed copy, so they are no sign of success.
  if (auto primary = primary_destination(report)) {
    card_dir = dest_folder(report, *primary, report.card_folder);
    if (card_dir) {
      manifest_dir = *card_dir / "_verification";
      clips_dir = offload_core::card::footage_folder(*card_dir);
    }
  }

  std::uint64_t filtered = report.filtered;
  // On a run of new files only, the card's own log is taken to be one of the files left out: with
  // 5 filtered and the log present, the page is told 4. The test for more than 0 keeps the
  // unsigned count from wrapping.
  if (filtered > 0 && req.filter_known && log_on_card) --filtered;

  std::uint64_t media_files = 0;
  // Only the last component is tested, so the names of folders on the card have no effect on the
  // count.
  for (const auto& f : report.files) media_files += offload_core::clips::is_media_name(velk::path_text(f.path.filename())) ? 1 : 0;

  Json warnings = Json::array();
  for (const auto& w : report.warnings) warnings.push_back(w);

  Json j = Json::object();
  j["safety"] = safety_word(report.safety);
  j["total_files"] = static_cast<std::uint64_t>(report.files.size());
  j["total_bytes"] = report.bytes;
  j["skipped"] = report.skipped;
  j["filtered"] = filtered;
  j["dest_verified"] = dest_verified(report);
  // Counts what was requested, skipped destinations included, so dest_verified is measured against
  // the full number.
  j["dest_count"] = static_cast<std::uint64_t>(req.destinations.size());
  j["destinations"] = std::move(destinations);
  j["warnings"] = std::move(warnings);
  j["manifest_dir"] = path_or_null(manifest_dir);
  j["card_dir"] = path_or_null(card_dir);
  j["clips_dir"] = path_or_null(clips_dir);
  j["contents"] = report.media_only ? "media" : "full";
  j["clip_files"] = report.clip_files;
  j["renamed_bundles"] = report.renamed_bundles;
  j["left_on_card"] = report.left_on_card;
  j["media_files"] = media_files;
  return j;
}

velk::Result<Json> run_offload_blocking(const OffloadReq& req, const std::shared_ptr<EventSink>& window,
                                        const offload_core::card::OffloadRunOptions& options) {
  // Comes before anything else because it picks up a cancel that arrived ahead of the run: one
  // sent 2 seconds ago leaves the flag already set, one sent 6 seconds ago is dropped.
  CancelFlag cancel = register_cancel(req.token);
  PauseGate gate = register_pause(req.token);
  // From here on each return, early or late, removes the token's entries through this guard.
  CancelRegistration registration(req.token, cancel, gate);

  // The layout and the request are checked without touching the card or a drive, so a request that
  // cannot be used is refused before anything has to be waited for.
  auto parsed = offload_core::layout::LayoutTemplate::parse(req.layout);
  if (!parsed.ok()) return velk::Error::invalid_input("the folder layout cannot be used: " + parsed.error().message);
  if (auto refused = refuse_request(req)) return velk::Error::invalid_input(*refused);

  offload_core::card::Layout layout;
  layout.client = req.client;
  layout.project = req.project;
  layout.date = req.date;
  layout.camera = req.camera;
  layout.card = req.card;
  layout.label = req.label;
  layout.layout_template = std::move(*parsed);
  const auto contents = offload_core::clips::Contents::parse(req.contents);
  layout.media_only = contents.media_only();

  std::vector<fs::path> destinations(req.destinations.begin(), req.destinations.end());
  const fs::path source(req.source);
  // What the command asks of the card and the drives itself is watched as
  // the engine watches its own calls.
  const offload::CallWatch watch{cancel.get(), options.copy.stall_limit, options.copy.poll_interval};
  // Gives a stop during the card checks the same [stopped] mark as a stop during the copy, so the
  // page has one form to recognise.
  const auto stopped = [](const velk::Error& e) {
    return e.is_stop() ? velk::Error::interrupted("[stopped] " + e.message) : e;
  };

  // The card is compared before its log is read, so a wrong card is refused before its own log
  // could decide which files to skip.
  if (req.expect_card) {
    auto mismatch = on_card<std::optional<std::string>>(
        [source, expected = *req.expect_card] { return same_card_as_set_up(source, expected); }, watch,
        "it was compared with the card the run was set up for");
    // Three outcomes are nested here: an error when the card gave no answer or the run was
    // stopped, an empty optional when the card fits, and a sentence when it does not.
    if (!mismatch) return stopped(mismatch.error());
    if (*mismatch) return velk::Error::invalid_input(**mismatch);
  }

  std::set<std::string> skip;
  if (req.filter_known) {
    auto known = on_card<std::set<std::string>>(
        [source, contents] { return offload_app::card_log::skip_set(source, contents); }, watch,
        "its files were compared with the card log");
    // Without an answer the run ends; going on with an empty set would treat every file as new.
    if (!known) return stopped(known.error());
    skip = std::move(*known);
  }

  // A steady clock is not moved by changes of the system time. The card checks above are not part
  // of the duration, the registry sync below is.
  const auto started = std::chrono::steady_clock::now();
  const std::string token = req.token;
  // The sink and the token are captured by value, so the callback keeps the sink alive and does
  // not depend on the request.
  auto progress = [window, token](const offload_core::card::CardProgress& p) {
    window->emit("offload-progress", progress_dto(token, p));
  };
  // layout is moved away here and must not be read afterwards; destinations is needed again below.
  auto result = offload_core::card::offload_card_inner(source, destinations, std::move(layout), progress, *cancel,
                                                       gate, skip, options);
  // A stopped or failed run returns here, so the registry sync, the card log and the history are
  // reached by finished runs only.
  if (!result.ok()) {
    if (result.error().is_stop()) return velk::Error::interrupted("[stopped] " + result.error().message);
    return result.error();
  }
  const CardReport& report = *result;

  // Skipped and hung drives are left out, so the sync does not wait on a drive known not to
  // answer. If the second of three hung, the first and third are passed on, even if one of them
  // failed verification.
  std::vector<fs::path> sharing;
  for (std::size_t i = 0; i < destinations.size(); ++i)
    if (status_of(report, i) != static_cast<std::uint8_t>(DestStatus::Skipped) && !hung_at(report, i))
      sharing.push_back(destinations[i]);
  sync_registry_with(offload_core::registry::default_path(), sharing, true, watch);

  bool log_on_card = false;
  // The card is asked only when the answer can change the reply: with nothing filtered there is no
  // count to correct.
  if (report.filtered > 0 && req.filter_known) {
    auto found = on_card<bool>(
        [log = source / kOnCardLog] {
          std::error_code ec;
          return fs::is_regular_file(log, ec);
        },
        watch, "its card log was looked at");
    // A stall or a stop at this point counts as no log found; the copy is done, and the reply must
    // still go out.
    log_on_card = found && *found;
  }
  Json dto = card_report_dto(req, report, log_on_card);
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
  record_run(req, report, dto, static_cast<std::uint64_t>(seconds), watch);
  return dto;
}

void add_run_offload_command(CommandTable& table) {
  // Async, because the handler holds its thread until the whole run is over.
  table["run_offload"] = {CommandKind::Async,
                          [](const ArgReader& a, const std::shared_ptr<EventSink>& window) -> velk::Result<Json> {
                            auto req = a.required<OffloadReq>("req", decode_offload_req);
                            if (!req.ok()) return req.error();
                            return run_offload_blocking(*req, window);
                          }};
}

}  // namespace torvel_offload
