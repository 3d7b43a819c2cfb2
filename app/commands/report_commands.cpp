/*
 * Serves the page's report, folder, update and news commands. Paths from the page are made
 * canonical before the desktop is asked to open them, and report paths must also pass report_path,
 * which open_report and report_pdf_path share. Writing a session report also starts the work on
 * its PDFs. add_report_commands binds the handlers to the opener and endpoints it is given, so a
 * caller can supply its own.
 */
#include "app/commands/report_commands.h"

#include <exception>
#include <system_error>

#include "app/commands/session_report_request.h"
#include "app/news/news.h"
#include "app/report/pdf_log.h"
#include "app/report/pdf_thread.h"
#include "app/report/write_reports.h"
#include "app/settings/data_dir.h"
#include "app/settings/settings_store.h"
#include "app/update/update.h"
#include "common/text.h"

namespace torvel_offload {
namespace {

namespace fs = std::filesystem;
using offload_app::report::SessionReport;

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Judges the name by its pattern; that the file itself exists is checked by report_path.
// "offload-report.pdf" is refused, since it lacks the dash after "report".
bool accepted_report_name(const fs::path& canonical) {
  const std::string name = canonical.filename().string();
  if (!velk::is_valid_utf8(name)) return false;
  if (name == "offload-report.html") return true;
  if (!name.starts_with("offload-report-")) return false;
  if (name.ends_with(".html")) return true;
  if (!name.ends_with(".pdf")) return false;
  // A PDF counts only beside its HTML report: "offload-report-a.pdf" needs "offload-report-a.html"
  // in the same folder.
  fs::path twin = canonical;
  twin.replace_extension("html");
  return is_file(twin);
}

velk::Result<std::string> path_argument(const ArgReader& a) { return a.required<std::string>("path", decode_text); }

velk::Result<Json> reveal_folder(const ArgReader& a, const DesktopOpener& open) {
  auto path = path_argument(a);
  if (!path.ok()) return path.error();
  std::error_code ec;
  // Resolves links and fails when the path does not exist, so the directory test and the opener
  // both get the real folder.
  const fs::path canonical = fs::canonical(fs::path(*path), ec);
  if (ec) return velk::Error::invalid_input("folder not found");
  if (!fs::is_directory(canonical, ec)) return velk::Error::invalid_input("not a folder");
  if (velk::Status opened = open(canonical.string()); !opened.ok()) return opened.error();
  return Json(nullptr);
}

velk::Result<Json> write_session_report(const ArgReader& a) {
  auto session = a.required<SessionReport>("session", decode_session_report);
  if (!session.ok()) return session.error();
  // The stored setting decides the paper, whatever the page sent.
  session->paper = offload_app::settings::load().report_paper;
  // Worked out after the stored setting has replaced the page's value; the PDFs would otherwise
  // use the page's paper.
  const auto paper = offload_app::report_pdf::paper_from_setting(session->paper);
  auto written = offload_app::report::write_session_report(*session);
  if (!written.ok()) return written.error();
  // Started only once the reports are written without error, and only when there is a PDF to make.
  // The reply is built from `written`, not from the outcome of the PDFs.
  if (!written->jobs.empty()) offload_app::report_pdf::start_pdf_thread(written->jobs, paper);
  return written_reply(*written);
}

velk::Result<Json> report_pdf_path(const ArgReader& a) {
  auto path = path_argument(a);
  if (!path.ok()) return path.error();
  auto report = report_path(*path);
  // A path that is not a report is answered with null, the same as a report without a PDF. Only a
  // bad argument gives an error here.
  if (!report.ok()) return Json(nullptr);
  auto pdf = offload_app::report_pdf::pdf_for_report(*report);
  if (!pdf) return Json(nullptr);
  return Json(velk::path_text(*pdf));
}

velk::Result<Json> open_report(const ArgReader& a, const DesktopOpener& open) {
  auto path = path_argument(a);
  if (!path.ok()) return path.error();
  auto report = report_path(*path);
  if (!report.ok()) return report.error();
  if (velk::Status opened = open(report->string()); !opened.ok()) return opened.error();
  return Json(nullptr);
}

// The version and news commands never answer an error: a fault in their
// work gives the reply of "nothing known".
template <class Work>
velk::Result<Json> never_failing(Work work, Json fallback) {
  // Only a thrown std::exception turns into the fallback. An error that `work` returns is passed
  // on unchanged, such as a missing "path" in report_pdf_path.
  try {
    return work();
  } catch (const std::exception&) {
    return fallback;
  }
}

Json update_notice(const offload_app::config::Endpoints& endpoints) {
  return offload_app::update::to_json(offload_app::update::check_now(endpoints));
}

Json manual_check(const offload_app::config::Endpoints& endpoints) {
  return offload_app::update::to_json(offload_app::update::check_forced(endpoints));
}

Json news_messages(const offload_app::config::Endpoints& endpoints) {
  return offload_app::news::to_page_json(offload_app::news::fetch(endpoints, offload_app::settings::data_dir()));
}

}  // namespace

// The name is checked after links are resolved, so a link called "offload-report.html" that leads
// to "notes.txt" is refused.
velk::Result<fs::path> report_path(const fs::path& path) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  if (ec || path.empty()) return velk::Error::invalid_input("report not found");
  if (!accepted_report_name(canonical) || !is_file(canonical))
    return velk::Error::invalid_input("not an offload report");
  return canonical;
}

void add_report_commands(CommandTable& table, const ReportCommandServices& services) {
  using Window = std::shared_ptr<EventSink>;
  // Copied, because the handlers stay in the table after this call, while `services` may be a
  // temporary, as in the overload below.
  const DesktopOpener open = services.open;
  const offload_app::config::Endpoints e = services.endpoints;
  table["reveal_folder"] = {CommandKind::Async, [open](const ArgReader& a, const Window&) { return reveal_folder(a, open); }};
  table["write_session_report"] = {CommandKind::Async,
                                   [](const ArgReader& a, const Window&) { return write_session_report(a); }};
  table["open_report"] = {CommandKind::Async, [open](const ArgReader& a, const Window&) { return open_report(a, open); }};
  table["report_pdf_path"] = {CommandKind::Async, [](const ArgReader& a, const Window&) {
                                return never_failing([&] { return report_pdf_path(a); }, nullptr);
                              }};
  table["check_for_update"] = {CommandKind::Async, [e](const ArgReader&, const Window&) {
                                 return never_failing([&] { return velk::Result<Json>(update_notice(e)); }, nullptr);
                               }};
  table["check_for_update_now"] = {CommandKind::Async, [e](const ArgReader&, const Window&) {
                                     return never_failing([&] { return velk::Result<Json>(manual_check(e)); }, nullptr);
                                   }};
  table["news_messages"] = {CommandKind::Async, [e](const ArgReader&, const Window&) {
                              // The fallback is an empty list, where the two version checks fall
                              // back to null.
                              return never_failing([&] { return velk::Result<Json>(news_messages(e)); }, Json::array());
                            }};
}

// Uses the built-in endpoints and os_launch, the defaults of ReportCommandServices.
void add_report_commands(CommandTable& table) { add_report_commands(table, ReportCommandServices{}); }

}  // namespace torvel_offload
