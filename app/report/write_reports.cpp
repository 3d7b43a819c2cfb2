/*
 * Writes the report page of each destination that was not skipped into its session folders, and
 * queues a PDF job for each file written for a verified or partial one. A refused folder or failed
 * write is noted as a problem and the work goes on with the next. The call fails only when no
 * report at all was written.
 */
#include "app/report/write_reports.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "app/report/report_stamp.h"
#include "common/text.h"
#include "common/time.h"
#include "common/white_space.h"
#include "engine/dest/root_checks.h"
#include "platform/new_file.h"

namespace offload_app::report {
namespace {

namespace fs = std::filesystem;

// The session folders of one destination: blanks dropped, exact repeats
// dropped, the kept ones untrimmed.
std::vector<std::string> kept_folders(const std::vector<std::string>& dirs) {
  // A repeated folder would otherwise get a second copy of the same report, named "-2".
  std::vector<std::string> kept;
  for (const std::string& d : dirs)
    if (!velk::is_blank(d) && std::find(kept.begin(), kept.end(), d) == kept.end()) kept.push_back(d);
  return kept;
}

bool is_folder(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool name_in_use(const fs::path& p) {
  // lstat does not follow links, so a link whose target is gone still counts as a name in use.
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Writes the page under the first free name "<base>.html", "<base>-2.html"...
// A name another writer takes between the check and the write is passed over
// too: the file only ever takes a name that is free at that moment.
velk::Result<fs::path> write_under_free_name(const fs::path& folder, const std::string& base, std::string_view page) {
  for (std::uint64_t n = 1;; ++n) {
    fs::path target = folder / (n == 1 ? base + ".html" : base + "-" + std::to_string(n) + ".html");
    if (name_in_use(target)) continue;
    velk::Status st = velk::platform::write_new_file(target, page);
    if (st.ok()) return target;
    // A taken name moves on to the next number; any other error ends the search, since a new
    // number would not cure it.
    if (!velk::platform::is_name_taken(st.error())) return velk::Error::other(velk::path_text(target) + ": " + st.error().message);
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(sep) : "") + parts[i];
  return out;
}

}  // namespace

velk::Result<Written> write_session_report(const SessionReport& report) {
  return write_session_report(report, velk::now_unix().secs,
                              [](const SessionReport& r, std::size_t i) { return render_html(r, i); });
}

velk::Result<Written> write_session_report(const SessionReport& report, std::int64_t now_secs,
                                           const Renderer& render) {
  const std::string base = "offload-report-" + report_stamp(report.local_stamp, now_secs);
  Written out;
  for (std::size_t index = 0; index < report.destinations.size(); ++index) {
    const DestLine& dest = report.destinations[index];
    // Skipped destinations still use up an index, so the one given to render matches the request's
    // list.
    if (dest.status == "skipped") continue;
    const std::vector<std::string> folders = kept_folders(dest.session_dirs);
    if (folders.empty()) {
      out.problems.push_back(dest.label + ": the run did not say where its cards landed");
      continue;
    }
    // Rendered once per destination; its files and PDF jobs share this text.
    auto page = std::make_shared<const std::string>(render(report, index));
    const bool wants_pdf = dest.status == "verified" || dest.status == "partial";
    for (const std::string& folder_text : folders) {
      const fs::path folder(folder_text);
      if (velk::Status refused = offload_core::dest::check_root(folder); !refused.ok()) {
        out.problems.push_back(dest.label + ": " + refused.error().message);
        continue;
      }
      // A relative folder would put the report in the program's working folder.
      if (!folder.is_absolute()) {
        out.problems.push_back(dest.label + ": " + folder_text + " is not a full folder path");
        continue;
      }
      if (!is_folder(folder)) {
        out.problems.push_back(dest.label + ": " + folder_text + " is not there");
        continue;
      }
      auto written = write_under_free_name(folder, base, *page);
      if (!written.ok()) {
        out.problems.push_back(written.error().message);
        continue;
      }
      out.paths.push_back(velk::path_text(*written));
      if (wants_pdf) out.jobs.push_back(PdfJob{*written, page});
    }
  }
  // One written report makes the call a success, with the refusals beside it in problems.
  if (!out.paths.empty()) return out;
  if (!out.problems.empty()) return velk::Error::other(join(out.problems, "; "));
  // Reached only when the list is empty or every destination was skipped, since any other
  // destination leaves a path or a problem.
  return velk::Error::invalid_input("no destination received footage, so there is nothing to report");
}

}  // namespace offload_app::report
