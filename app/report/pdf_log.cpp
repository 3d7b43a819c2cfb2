/*
 * Appends timed outcome lines to the PDF log and finds the PDF beside a report. File errors go no
 * further than this code: log drops the line and pdf_for_report answers nothing.
 */
#include "app/report/pdf_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "app/report/pdf_checks.h"
#include "app/settings/data_dir.h"
#include "common/text.h"
#include "common/time.h"
#include "platform/private_folders.h"
#include "platform/whole_file.h"

namespace offload_app::report_pdf {

void log(std::string_view message) {
  auto dir = settings::data_dir();
  if (!dir) return;
  std::error_code ec;
  velk::platform::create_private_directories(*dir, ec);
  const std::filesystem::path file = *dir / "report-pdf.log";
  // Without a log yet, file_size fails and the removal is skipped; a log of exactly kLogLimit
  // bytes is still kept.
  if (auto size = std::filesystem::file_size(file, ec); !ec && size > kLogLimit) std::filesystem::remove(file, ec);

  const std::int64_t now = velk::now_unix().secs;
  std::string line = std::to_string(now < 0 ? 0 : now) + " " + velk::utf8_lossy(message);
  for (std::size_t i = line.find_first_of("\r\n"); i != std::string::npos; i = line.find_first_of("\r\n", i))
    line[i] = ' ';
  // Added after the loop, which would have blanked it.
  line += '\n';
  // O_APPEND places the write at the file's end even when several PDF threads log at once.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  (void)velk::platform::write_all(fd, line);
  ::close(fd);
}

std::optional<std::filesystem::path> pdf_for_report(const std::filesystem::path& report) {
  const std::filesystem::path pdf = pdf_beside(report);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(pdf, ec)) return std::nullopt;
  return pdf;
}

}  // namespace offload_app::report_pdf
