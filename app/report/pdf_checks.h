// Checks on a printed report: how many pages it may have, how many it has,
// and where its PDF goes.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

namespace offload_app::report_pdf {

// The page limit of a report page: its card rows (the total row counted),
// file rows and list items, divided by 12, plus 8. A print that reaches the
// limit is not the report.
unsigned page_cap(std::string_view page);

// The page objects of a PDF ("/Type" and "/Page" not followed by "s").
// Pages inside compressed object streams are not seen.
unsigned count_pages(std::string_view pdf);

// The report's path with the extension "pdf".
std::filesystem::path pdf_beside(const std::filesystem::path& report);

// The time left until the deadline; zero once it has passed.
std::chrono::steady_clock::duration remaining(std::chrono::steady_clock::time_point deadline);

}  // namespace offload_app::report_pdf
