// The program's report printer: hidden offscreen windows that load a report
// through the "velkreport" scheme and print it to a PDF file with the web
// engine's own print operation, without any dialog. The PDF threads call it;
// the GTK work is done on the main thread.
#pragma once

#include <functional>
#include <memory>

#include "app/report/print_host.h"

namespace velk::shell {

// app_open tells whether the program still takes PDF work (false once it
// is closing); it is asked on the PDF threads, often, and must answer at
// once. Needs a running GTK main loop to do anything.
std::shared_ptr<offload_app::report_pdf::PrintHost> make_report_printer(std::function<bool()> app_open);

// Registers make_report_printer(app_open) as the program's print host.
void install_report_printer(std::function<bool()> app_open);

}  // namespace velk::shell
