// Reports printed to PDF by the real web engine in hidden windows, under a
// display (Xvfb in CI); the PDFs are read back with poppler's tools.
#include "shell/report_pdf_printer.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <future>
#include <iterator>
#include <sstream>
#include <regex>

#include "app/report/make_pdfs.h"
#include "app/report/pdf_checks.h"
#include "app/report/report_pages.h"
#include "app/report/write_reports.h"
#include "shell/window/gtk_pump.h"
#include "support/scratch.h"

namespace velk::shell {
namespace {

namespace fs = std::filesystem;
namespace pdf = offload_app::report_pdf;
using offload_app::report::SessionReport;

std::string tool(const std::string& command) {
  std::string out;
  EXPECT_EQ(test::run_shell(command + " 2>&1", &out), 0) << command << ": " << out;
  return out;
}

class ReportPrinter : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display (run under xvfb-run)";
    printer_ = make_report_printer([] { return true; });
  }

  // Runs work on a thread of its own (as the PDF thread does) while this,
  // the main thread, serves the GTK main loop.
  template <class T>
  T off_main(std::function<T()> work) {
    auto future = std::async(std::launch::async, std::move(work));
    EXPECT_TRUE(pump_until([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                           std::chrono::seconds(120)));
    return future.get();
  }

  SessionReport request(const std::string& paper) {
    std::string csv = "file,size_bytes,xxh3_128,modified_utc,verified\n";
    for (int i = 1; i <= 40; ++i)
      csv += "CLIP/A001C0" + std::to_string(10 + i) + ".MOV,123456789,0123456789abcdef0123456789abcdef,t,yes\n";
    test::write_file(dir_ / "d1/A001/_verification/checksums.csv", csv);
    fs::create_directories(dir_ / "d1/session1");
    fs::create_directories(dir_ / "d1/session2");
    SessionReport r;
    r.client = "Acme Films";
    r.project = "Night Shoot";
    r.date = "2025-01-02";
    r.verdict = "verified";
    r.cards = {{"A001_CARD", "FX6", 40, 4938271560, 2, 2, "", {(dir_ / "d1/A001").string()}, false}};
    r.destinations = {{"SHUTTLE", "/media/SHUTTLE", "verified", "disk:1",
                       {(dir_ / "d1/session1").string(), (dir_ / "d1/session2").string()}}};
    r.local_stamp = "20250102-140503";
    r.paper = paper;
    return r;
  }

  test::ScratchDir dir_;
  std::shared_ptr<pdf::PrintHost> printer_;
};

TEST_F(ReportPrinter, PrintsEachDestinationOnceToEmbeddedFontPdfs) {
  struct Case {
    std::string paper;
    pdf::Paper printed;
    const char* size;
  } cases[] = {{"a4", pdf::Paper::A4, "595 x 842 pts (A4)"}, {"letter", pdf::Paper::Letter, "612 x 792 pts (letter)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paper);
    auto written = offload_app::report::write_session_report(request(c.paper));
    ASSERT_TRUE(written.ok()) << written.error().message;
    ASSERT_EQ(written->jobs.size(), 2u);
    auto lines = off_main<std::vector<std::string>>([&] { return pdf::make_pdfs(*printer_, written->jobs, c.printed); });
    ASSERT_EQ(lines.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      const fs::path made = pdf::pdf_beside(written->jobs[i].report);
      EXPECT_EQ(lines[i], "PDF written: " + made.string());
      const std::string info = tool("pdfinfo '" + made.string() + "'");
      EXPECT_NE(info.find("Page size:       " + std::string(c.size)), std::string::npos) << info;
      std::smatch pages;
      ASSERT_TRUE(std::regex_search(info, pages, std::regex(R"(Pages:\s+(\d+))")));
      // The report's own page count matches poppler's, and the file list went to a page of its own.
      EXPECT_EQ(pdf::count_pages(test::read_file(made)), static_cast<unsigned>(std::stoi(pages[1])));
      EXPECT_GE(std::stoi(pages[1]), 2);
      const std::string text = tool("pdftotext '" + made.string() + "' -");
      for (const char* words : {"A001_CARD", "Safe to format", "this drive holds", "A001C050.MOV", "VELK-20250102-1405"})
        EXPECT_NE(text.find(words), std::string::npos) << words;
      // Every font is embedded: nothing is left for the reader to substitute.
      const std::string fonts = tool("pdffonts '" + made.string() + "'");
      std::istringstream rows(fonts.substr(fonts.find("\n---") + 1));
      std::string row;
      std::getline(rows, row);  // the rule under the header
      int listed = 0;
      while (std::getline(rows, row)) {
        std::istringstream words(row);
        std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
        if (w.size() < 6) continue;
        ++listed;
        EXPECT_EQ(w[w.size() - 5], "yes") << row;  // the "emb" column
      }
      EXPECT_GT(listed, 0) << fonts;
    }
    EXPECT_EQ(test::read_file(pdf::pdf_beside(written->jobs[0].report)),
              test::read_file(pdf::pdf_beside(written->jobs[1].report)));
  }
  std::lock_guard lock(pdf::pages().mutex);
  EXPECT_TRUE(pdf::pages().pages.empty());
}

TEST_F(ReportPrinter, AWindowGetsOnlyItsOwnPage) {
  // A report page registered under another id is not served to this window:
  // it never shows the sheet, never signals ready, and the print times out.
  pdf::add_page("1-999", std::make_shared<const std::string>("<div class=\"sheet\">other report</div>"));
  auto address = off_main<std::optional<std::string>>([&] {
    auto url = pdf::page_url("1-999");
    EXPECT_TRUE(printer_->open_window("report-pdf-1-998", *url, pdf::Paper::A4).ok());
    std::optional<std::string> seen;
    for (int i = 0; i < 75; ++i) {  // 3 s
      seen = printer_->current_address("report-pdf-1-998");
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    printer_->close_window("report-pdf-1-998");
    return seen;
  });
  pdf::remove_page("1-999");
  ASSERT_TRUE(address);
  EXPECT_EQ(address->find("#velk-pdf-ready"), std::string::npos) << *address;
  EXPECT_FALSE(off_main<bool>([&] { return printer_->current_address("report-pdf-1-998").has_value(); }));

  // A page without a report sheet never signals ready either.
  test::write_file(dir_ / "r.html", "x");
  auto lines = off_main<std::vector<std::string>>([&] {
    return pdf::make_pdfs(*printer_, {{dir_ / "r.html", std::make_shared<const std::string>("<p>no sheet</p>")}},
                          pdf::Paper::A4, {}, pdf::PdfTiming{std::chrono::milliseconds(3000)});
  });
  EXPECT_EQ(lines, std::vector<std::string>{(dir_ / "r.pdf").string() + ": no PDF (the report did not load in time)"});
}

}  // namespace
}  // namespace velk::shell
