// Printing written reports to PDF: each report page is loaded into a hidden
// window through the report scheme, printed to a private temporary file,
// checked, and copied beside its report under the same name with ".pdf".
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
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

// Receives each outcome line the moment it is known.
using LineSink = std::function<void(const std::string&)>;

// Prints the jobs in order and answers one line per job, each also handed
// to on_line as soon as it is known. A page shared by several jobs is
// printed once. Once the host says the program is closing, the rendering
// under way is given up and every job without its PDF gets the line
// "<its PDF>: the app is closing; no PDF" (a PDF already printed for a
// shared page is still placed). Never fails as a whole; blocks the calling
// thread throughout; leaves no temporary file behind.
std::vector<std::string> make_pdfs(PrintHost& host, const std::vector<report::PdfJob>& jobs, Paper paper,
                                   const LineSink& on_line = {}, const PdfTiming& timing = {});

// Copies the printed file to final_pdf through a hidden temporary file
// beside it, flushed before it takes the name. An existing file of that name
// is never replaced: "a file of that name is already there".
velk::Status place(const std::filesystem::path& temp_pdf, const std::filesystem::path& final_pdf);

// The folder of this process's temporary PDFs: made once (mode 0700) in the
// system's temporary folder, so no other user can predict or plant a name in it.
velk::Result<std::filesystem::path> private_temp_folder();

// Removes the private folder with whatever it still holds. For the
// program's last moment, when a PDF thread may still be stuck in a print
// that will never be placed; takes no lock a stuck thread could hold.
void remove_temp_pdfs();

}  // namespace offload_app::report_pdf
