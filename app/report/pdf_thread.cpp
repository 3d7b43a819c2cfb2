#include "app/report/pdf_thread.h"

#include <atomic>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "app/report/make_pdfs.h"
#include "app/report/pdf_checks.h"
#include "app/report/pdf_log.h"
#include "common/text.h"

namespace offload_app::report_pdf {
namespace {

std::atomic<std::size_t> running{0};

void log_for_each(const std::vector<report::PdfJob>& jobs, const std::string& reason) {
  for (const report::PdfJob& job : jobs) log(velk::path_text(pdf_beside(job.report)) + ": no PDF (" + reason + ")");
}

}  // namespace

bool start_pdf_thread(std::vector<report::PdfJob> jobs, Paper paper) {
  // Shared, so the jobs are still at hand to log when no thread starts.
  auto work = std::make_shared<const std::vector<report::PdfJob>>(std::move(jobs));
  ++running;
  try {
    std::thread([work, paper] {
      if (auto host = print_host()) {
        // Each line is logged as soon as it is known, so a program ended
        // before the last job still has the earlier ones in its log.
        make_pdfs(*host, *work, paper, [](const std::string& line) { log(line); });
      } else {
        log_for_each(*work, "printing needs a display, and this program has none");
      }
      --running;
    }).detach();
    return true;
  } catch (const std::system_error& e) {
    --running;
    log_for_each(*work, std::string("the printing thread could not start: ") + e.what());
    return false;
  }
}

std::size_t pdf_threads_running() { return running.load(); }

}  // namespace offload_app::report_pdf
