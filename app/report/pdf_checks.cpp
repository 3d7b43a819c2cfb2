/*
 * Judges a printed PDF by plain text search: page_cap derives a limit from the report's HTML and
 * count_pages counts pages in the PDF, for make_pdfs to compare.
 */
#include "app/report/pdf_checks.h"

namespace offload_app::report_pdf {
namespace {

// The text searched for must not be empty, or the search would never advance.
unsigned occurrences(std::string_view text, std::string_view what) {
  unsigned n = 0;
  for (std::size_t pos = text.find(what); pos != std::string_view::npos; pos = text.find(what, pos + what.size())) ++n;
  return n;
}

}  // namespace

unsigned page_cap(std::string_view page) {
  // The crow text has no closing quote so that it also matches the total row. With 30 matches the
  // cap is 30 / 12 + 8 = 10.
  const unsigned rows = occurrences(page, "class=\"frow\"") + occurrences(page, "class=\"crow") + occurrences(page, "<li>");
  return rows / 12 + 8;
}

unsigned count_pages(std::string_view pdf) {
  if (pdf.size() < 5) return 0;
  unsigned n = 0;
  for (std::size_t pos = pdf.find("/Type"); pos != std::string_view::npos; pos = pdf.find("/Type", pos)) {
    pos += 5;
    while (pos < pdf.size() && (pdf[pos] == ' ' || pdf[pos] == '\t' || pdf[pos] == '\n' || pdf[pos] == '\r')) ++pos;
    if (pdf.size() - pos < 5) break;
    // /Type /Pages marks a node of the page tree, not a page.
    if (pdf.substr(pos, 5) == "/Page" && (pos + 5 == pdf.size() || pdf[pos + 5] != 's')) ++n;
  }
  return n;
}

std::filesystem::path pdf_beside(const std::filesystem::path& report) {
  std::filesystem::path pdf = report;
  pdf.replace_extension("pdf");
  return pdf;
}

std::chrono::steady_clock::duration remaining(std::chrono::steady_clock::time_point deadline) {
  const auto now = std::chrono::steady_clock::now();
  return deadline > now ? deadline - now : std::chrono::steady_clock::duration::zero();
}

}  // namespace offload_app::report_pdf
