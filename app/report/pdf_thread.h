// The thread that prints one request's reports to PDF after the command has
// replied, and writes its outcome lines to the PDF log.
#pragma once

#include <cstddef>
#include <vector>

#include "app/report/print_host.h"
#include "app/report/session_report.h"

namespace offload_app::report_pdf {

// Starts one detached thread that prints the jobs with the registered print
// host and logs every line as soon as it is known. Without a host (no
// display) each job logs that no PDF was made. When no thread can be
// started, that is logged instead and false is answered; the reports
// themselves are already written.
bool start_pdf_thread(std::vector<report::PdfJob> jobs, Paper paper);

// PDF threads started and not yet finished (a tool that exits after its
// commands waits for this to reach 0).
std::size_t pdf_threads_running();

}  // namespace offload_app::report_pdf
