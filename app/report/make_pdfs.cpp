/*
 * Turns report pages into PDF files beside their reports. make_pdfs walks the jobs in order; for a
 * page it has not met before, render_to_temp takes the render lock, registers the page and has
 * print_page drive a hidden window until the page signals that it is ready, the program closes or
 * time runs out. The result travels as an Outcome, whose file place then copies to the final name.
 * Where both locks are needed, the render lock is taken first, then the one in TempFolder.
 */
#include "app/report/make_pdfs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

#include "app/report/pdf_checks.h"
#include "app/report/report_pages.h"
#include "common/no_destructor.h"
#include "common/text.h"
#include "platform/new_file.h"
#include "platform/whole_file.h"

namespace offload_app::report_pdf {
namespace {

namespace fs = std::filesystem;

// Only one hidden print window at a time, whichever thread asks.
std::mutex& render_lock() {
  static velk::NoDestructor<std::mutex> lock;
  return *lock;
}

// Counts up across threads, so no two renderings of this process share an id: process 1234 gives
// 1234-1, then 1234-2.
std::atomic<std::uint64_t> next_page{1};

// A rendering given up because the program is closing.
struct Closing {};

// A rendering's result: the temporary PDF, or why there is none.
using Outcome = std::variant<fs::path, std::string, Closing>;

constexpr std::string_view kClosingLine = ": the app is closing; no PDF";

bool shows_ready(const std::optional<std::string>& address) {
  if (!address) return false;
  const std::size_t hash = address->find('#');
  return hash != std::string::npos && address->substr(hash + 1) == "velk-pdf-ready";
}

// The printed file's verdict: the PDF itself, or why it is not the report.
Outcome check_printed(const fs::path& temp, unsigned limit) {
  auto bytes = velk::platform::read_whole_file(temp);
  if (!bytes.ok() || bytes->size() <= 4 || bytes->compare(0, 5, "%PDF-") != 0) return std::string("the printer gave no PDF");
  // The host prints at most limit pages, so a file that reaches the limit may have been cut short:
  // with a limit of 10, a count of 9 passes and 10 is refused.
  if (count_pages(*bytes) >= limit)
    return "the PDF ran to the " + std::to_string(limit) + "-page limit, so it is not the report";
  return temp;
}

Outcome print_page(PrintHost& host, const std::shared_ptr<const std::string>& page, const fs::path& temp,
                   const std::string& id, Paper paper, const PdfTiming& timing) {
  // Taken before the window opens, so opening, loading and printing share the one limit instead of
  // getting it afresh.
  const auto deadline = std::chrono::steady_clock::now() + timing.limit;
  const unsigned limit = page_cap(*page);
  auto address = page_url(id);
  if (!address.ok()) return address.error().message;
  const std::string label = std::string(kWindowPrefix) + id;
  if (velk::Status opened = host.open_window(label, *address, paper); !opened.ok())
    return "the hidden window did not open: " + opened.error().message;

  Outcome outcome = std::string();
  for (;;) {
    // Ready is asked before closing and deadline, so a page that became ready during the last
    // sleep still goes to print.
    if (shows_ready(host.current_address(label))) {
      velk::Status printed = host.print(label, temp, paper, limit, deadline);
      // A print cut short by the closing program is not a fault of the report.
      outcome = printed.ok()        ? Outcome(temp)
                : !host.app_open() ? Outcome(Closing{})
                                   : Outcome(printed.error().message);
      break;
    }
    if (!host.app_open()) {
      outcome = Closing{};
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      outcome = std::string("the report did not load in time");
      break;
    }
    std::this_thread::sleep_for(timing.poll);
  }
  // Reached from each break above, so an opened window does not outlive its rendering.
  host.close_window(label);
  if (std::holds_alternative<fs::path>(outcome)) return check_printed(temp, limit);
  return outcome;
}

// One rendering, under the render lock: the page is registered for its
// window only while the window lives; a failed rendering leaves no file.
Outcome render_to_temp(PrintHost& host, const std::shared_ptr<const std::string>& page, Paper paper,
                       const PdfTiming& timing) {
  std::lock_guard lock(render_lock());
  auto folder = private_temp_folder();
  if (!folder.ok()) return "no private temporary folder: " + folder.error().message;
  const std::string id = std::to_string(::getpid()) + "-" + std::to_string(next_page++);
  const fs::path temp = *folder / ("velk-report-" + id + ".pdf");
  std::error_code ec;
  fs::remove(temp, ec);

  // Registered before the window opens, as the window loads the page by this id, and taken out
  // only after print_page is done with it.
  add_page(id, page);
  Outcome outcome = print_page(host, page, temp, id, paper, timing);
  remove_page(id);
  if (!std::holds_alternative<fs::path>(outcome)) fs::remove(temp, ec);
  return outcome;
}

}  // namespace

namespace {

struct TempFolder {
  std::mutex mutex;
  std::optional<fs::path> path;
};

TempFolder& temp_folder() {
  static velk::NoDestructor<TempFolder> folder;
  return *folder;
}

// Removes the private folder once it is empty (another thread's PDFs keep
// it). Called under the render lock, so no rendering is about to use it.
void tidy_temp_folder() {
  TempFolder& f = temp_folder();
  std::lock_guard lock(f.mutex);
  // rmdir refuses a folder that still holds files; path then stays set and the folder remains in
  // use.
  if (f.path && ::rmdir(f.path->c_str()) == 0) f.path.reset();
}

}  // namespace

velk::Result<fs::path> private_temp_folder() {
  TempFolder& f = temp_folder();
  std::lock_guard lock(f.mutex);
  if (f.path) {
    // lstat does not follow links, so a link put in the folder's place is not taken for the folder
    // and a new one is made.
    struct stat st {};
    // Made again should something have removed it (a tidy-up of the temporary folder).
    if (::lstat(f.path->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return *f.path;
  }
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp writes the final name over the six X characters, so pattern must be writable; an empty
  // TMPDIR counts as unset.
  std::string pattern = (tmp && *tmp ? fs::path(tmp) : fs::path("/tmp")) / "velk-report-XXXXXX";
  if (!::mkdtemp(pattern.data())) return velk::Error::last_os_error();
  f.path = fs::path(pattern);
  return *f.path;
}

void remove_temp_pdfs() {
  TempFolder& f = temp_folder();
  std::lock_guard lock(f.mutex);
  if (!f.path) return;
  std::error_code ec;
  fs::remove_all(*f.path, ec);
  f.path.reset();
}

velk::Status place(const fs::path& temp_pdf, const fs::path& final_pdf) {
  static constexpr const char* kTaken = "a file of that name is already there";
  struct stat st {};
  // lstat also finds a dangling link, which holds the name too. The later is_name_taken test
  // covers a file that appears between this look and the write.
  if (::lstat(final_pdf.c_str(), &st) == 0) return velk::Error::invalid_input(kTaken);
  auto bytes = velk::platform::read_whole_file(temp_pdf);
  if (!bytes.ok()) return bytes.error();
  velk::Status written = velk::platform::write_new_file(final_pdf, *bytes);
  if (!written.ok() && velk::platform::is_name_taken(written.error())) return velk::Error::invalid_input(kTaken);
  return written;
}

std::vector<std::string> make_pdfs(PrintHost& host, const std::vector<report::PdfJob>& jobs, Paper paper,
                                   const LineSink& on_line, const PdfTiming& timing) {
  std::vector<std::string> lines;
  auto add_line = [&](std::string line) {
    if (on_line) on_line(line);
    lines.push_back(std::move(line));
  };
  // Keys are page addresses, which stay valid because jobs holds the pages throughout. Failures
  // are kept as well, so a shared page that failed is not rendered again.
  std::map<const std::string*, Outcome> outcomes;  // by rendering, not by content
  for (const report::PdfJob& job : jobs) {
    const fs::path final_pdf = pdf_beside(job.report);
    const std::string shown = velk::path_text(final_pdf);
    auto known = outcomes.find(job.html.get());
    // A page already printed needs only a copy, so its later jobs go on even after the program
    // starts closing.
    const bool printed = known != outcomes.end() && std::holds_alternative<fs::path>(known->second);
    if (!printed && !host.app_open()) {
      add_line(shown + std::string(kClosingLine));
      continue;
    }
    std::error_code ec;
    if (!fs::is_regular_file(job.report, ec)) {
      add_line(velk::path_text(job.report) + ": the report is no longer there; no PDF");
      continue;
    }
    if (known == outcomes.end()) known = outcomes.emplace(job.html.get(), render_to_temp(host, job.html, paper, timing)).first;

    if (std::holds_alternative<Closing>(known->second)) {
      add_line(shown + std::string(kClosingLine));
      continue;
    }
    if (const auto* reason = std::get_if<std::string>(&known->second)) {
      add_line(shown + ": no PDF (" + *reason + ")");
      continue;
    }
    velk::Status placed = place(std::get<fs::path>(known->second), final_pdf);
    add_line(placed.ok() ? "PDF written: " + shown : shown + ": no PDF (" + placed.error().message + ")");
  }
  for (const auto& [page, outcome] : outcomes)
    if (const auto* temp = std::get_if<fs::path>(&outcome)) {
      std::error_code ec;
      fs::remove(*temp, ec);
    }
  // With no rendering there is nothing of this call to tidy, and no need to wait for another
  // thread's render lock.
  if (!outcomes.empty()) {
    std::lock_guard lock(render_lock());
    tidy_temp_folder();
  }
  return lines;
}

}  // namespace offload_app::report_pdf
