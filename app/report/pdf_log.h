// The PDF log ("report-pdf.log" in the data folder): one line per PDF job,
// the UNIX seconds, a blank and the outcome. Nothing of it reaches the page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace offload_app::report_pdf {

// A log larger than this when a line is written starts anew.
inline constexpr std::uintmax_t kLogLimit = 262144;

// Appends one line; never fails (a line that cannot be written is dropped;
// no data folder, nothing is logged). Line breaks in the message are written
// as blanks so every entry stays one line.
void log(std::string_view message);

// The report's PDF (same path, extension "pdf") when a file exists there.
std::optional<std::filesystem::path> pdf_for_report(const std::filesystem::path& report);

}  // namespace offload_app::report_pdf
