// What printing reports to PDF needs of the windowed shell: hidden windows
// that load a report page through the "velkreport" scheme and print it to a
// file. The shell registers its implementation once at start-up; without
// one (no display) no PDF is made. Tests register stand-ins.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace offload_app::report_pdf {

enum class Paper { A4, Letter };

// The trimmed text "letter" in any ASCII case is US Letter; anything else A4.
Paper paper_from_setting(std::string_view setting);

using Deadline = std::chrono::steady_clock::time_point;

// Every call comes from a PDF thread, never the main thread, and may block
// until the shell's main loop has done the work.
class PrintHost {
 public:
  virtual ~PrintHost() = default;

  // False once the program is closing and takes no more PDF work. Answers
  // at once (it is asked while waiting on a page).
  virtual bool app_open() = 0;

  // Builds the hidden window under the label (never shown, never focused,
  // sized to the paper) and starts loading the address in it.
  virtual velk::Status open_window(const std::string& label, const std::string& address, Paper paper) = 0;

  // The address the window's web view shows now, fragment included; nothing
  // when the window is gone or shows no address.
  virtual std::optional<std::string> current_address(const std::string& label) = 0;

  // Prints the window's page to a PDF file at pdf: the paper size, 12 mm
  // margins, pages 1 to page_limit, no dialog. Answers once the file is
  // written or the print failed; gives up after the deadline with "the PDF
  // was not ready in time", and soon after app_open turns false.
  virtual velk::Status print(const std::string& label, const std::filesystem::path& pdf, Paper paper,
                             unsigned page_limit, Deadline deadline) = 0;

  // Closes the window (nothing when it is already gone).
  virtual void close_window(const std::string& label) = 0;
};

// The host the PDF threads use; set once at start-up.
void set_print_host(std::shared_ptr<PrintHost> host);
std::shared_ptr<PrintHost> print_host();

}  // namespace offload_app::report_pdf
