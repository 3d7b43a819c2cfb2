/*
 * Finds the checksum list for a picked path, has the engine compare the files it names, and turns
 * the report into JSON for the page. A check keeps its stop flag in a process-wide set while it
 * runs, and a cancel from another thread raises the flags found there. The mutex guards the set;
 * the flags are atomic, so the engine can read its own without the lock.
 */
#include "app/commands/archive_commands.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>

#include "common/no_destructor.h"
#include "common/text.h"
#include "engine/reverify/archive_check.h"

namespace torvel_offload {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNoHashList =
    "no checksum manifest found - pick the card folder that Velk offloaded (it contains a _verification folder with "
    "manifest.mhl)";

// The stop flags of the checks running now.
struct RunningChecks {
  std::mutex mutex;
  // Ordered by pointer, not by the flag's value, so each check has its own entry and erases
  // exactly that one.
  std::set<std::shared_ptr<std::atomic<bool>>> flags;
};

RunningChecks& running_checks() {
  static velk::NoDestructor<RunningChecks> checks;
  return *checks;
}

// Registers a check's flag for as long as the check runs.
class CheckRegistration {
 public:
  CheckRegistration() : flag_(std::make_shared<std::atomic<bool>>(false)) {
    auto& r = running_checks();
    std::lock_guard lock(r.mutex);
    r.flags.insert(flag_);
  }
  // Runs on each way out of check_archive, an error or exception included, so no finished check
  // stays in the set.
  ~CheckRegistration() {
    auto& r = running_checks();
    std::lock_guard lock(r.mutex);
    r.flags.erase(flag_);
  }
  // A copy would share the flag, and the first of the two to end would take it out of reach of a
  // cancel.
  CheckRegistration(const CheckRegistration&) = delete;
  CheckRegistration& operator=(const CheckRegistration&) = delete;
  const std::atomic<bool>& flag() const { return *flag_; }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

bool is_file(const fs::path& p) {
  // With an error code, a path that cannot be queried counts as no file instead of throwing.
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

Json first_of(const std::vector<std::string>& names) {
  Json out = Json::array();
  // Of 350 names the first 200 are listed, while check_archive takes its counts from the full
  // vectors.
  for (std::size_t i = 0; i < names.size() && i < kArchiveListCap; ++i) out.push_back(names[i]);
  return out;
}

// Names in a hash list are relative to the card folder. A list in the
// card's "_verification" folder leaves the engine to find the card folder
// above it; a list anywhere else (at the card folder's top) names files
// beside itself.
std::optional<fs::path> files_root(const fs::path& hash_list) {
  const fs::path folder = hash_list.parent_path();
  if (folder.filename() == "_verification") return std::nullopt;
  // "/cards/A001/manifest.mhl" gives "/cards/A001"; a bare "manifest.mhl" has an empty parent, so
  // the current folder is named explicitly.
  return folder.empty() ? fs::path(".") : folder;
}

}  // namespace

std::optional<fs::path> find_hash_list(const fs::path& picked) {
  // A picked file is taken whatever its name; only a folder is searched, its "_verification" list
  // first.
  if (is_file(picked)) return picked;
  for (const fs::path& candidate : {picked / "_verification" / "manifest.mhl", picked / "manifest.mhl"})
    if (is_file(candidate)) return candidate;
  return std::nullopt;
}

velk::Result<Json> check_archive(const fs::path& picked, EventSink& window,
                                 const offload_core::offload::CopyOptions& options) {
  const auto hash_list = find_hash_list(picked);
  if (!hash_list) return velk::Error::other(kNoHashList);
  CheckRegistration check;
  auto progress = [&window](std::uint64_t done, std::uint64_t total, const std::string& file) {
    Json payload = Json::object();
    payload["done"] = done;
    payload["file"] = file;
    payload["total"] = total;
    window.emit("archive-progress", payload);
  };
  auto report = offload_core::reverify::verify_against_mhl_progress(*hash_list, files_root(*hash_list), progress,
                                                                      check.flag(), options);
  if (!report.ok()) {
    // A stop keeps its own error kind and prefix, so the page can tell a cancelled check from a
    // failed one.
    if (report.error().is_stop()) return velk::Error::interrupted("[stopped] " + report.error().message);
    return report.error();
  }
  Json j = Json::object();
  j["manifest"] = velk::path_text(*hash_list);
  j["total"] = report->total;
  j["verified"] = report->matched;
  j["mismatched"] = first_of(report->mismatched);
  // The page's "missing" is the engine's unreadable list.
  j["missing"] = first_of(report->unreadable);
  j["mismatched_count"] = report->mismatched.size();
  j["missing_count"] = report->unreadable.size();
  return j;
}

void cancel_archive_checks() {
  auto& r = running_checks();
  std::lock_guard lock(r.mutex);
  for (const auto& flag : r.flags) flag->store(true);
}

void add_archive_commands(CommandTable& table) {
  table["check_archive"] = {CommandKind::Async,
                            [](const ArgReader& a, const std::shared_ptr<EventSink>& window) -> velk::Result<Json> {
                              auto path = a.required<std::string>("path", decode_text);
                              if (!path.ok()) return path.error();
                              return check_archive(*path, *window);
                            }};
  table["cancel_archive_check"] = {CommandKind::Sync,
                                   [](const ArgReader&, const std::shared_ptr<EventSink>&) -> velk::Result<Json> {
                                     // Only raises the flags: the reply does not wait for the
                                     // checks to end.
                                     cancel_archive_checks();
                                     return Json(nullptr);
                                   }};
}

}  // namespace torvel_offload
