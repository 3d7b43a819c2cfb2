// Printing written reports to PDF: each report page is loaded into a hidden
// window through the report scheme, printed to a private temporary file,
// checked, and copied beside its report under the same name with ".pdf".
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/report/print_host.h"
#include "app/report/session_report.h"
#include "common/result.h"

namespace offload_app::report_pdf {

struct PdfTiming {
  std::chrono::milliseconds limit{20000};  // loading and printing one report
  std::chrono::milliseconds poll{40};      // between looks at the ready signal
};

// Prints the jobs in order and returns one log line per job (or one "the app
// is closing; no PDF" line, after which the rest are dropped). A page shared
// by several jobs is printed once. Never fails as a whole; blocks the
// calling thread throughout.
std::vector<std::string> make_pdfs(PrintHost& host, const std::vector<report::PdfJob>& jobs, Paper paper,
                                   const PdfTiming& timing = {});

// Copies the printed file to final_pdf through a hidden temporary file
// beside it, flushed before it takes the name. An existing file of that name
// is never replaced: "a file of that name is already there".
velk::Status place(const std::filesystem::path& temp_pdf, const std::filesystem::path& final_pdf);

// The folder of this process's temporary PDFs: made once (mode 0700) in the
// system's temporary folder, so no other user can predict or plant a name in it.
velk::Result<std::filesystem::path> private_temp_folder();

}  // namespace offload_app::report_pdf
