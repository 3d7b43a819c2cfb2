// Printing reports to PDF with a stand-in print host: one rendering per
// destination, the checks on the printed file, placing beside the report,
// and the lines that reach the PDF log.
#include "app/report/make_pdfs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <future>
#include <mutex>

#include "app/report/pdf_checks.h"
#include "app/report/pdf_log.h"
#include "app/report/pdf_thread.h"
#include "app/report/report_pages.h"
#include "app/temp_home.h"
#include "support/scratch.h"

namespace offload_app::report_pdf {
namespace {

namespace fs = std::filesystem;
using velk::test::read_file;
using velk::test::write_file;

// Page objects are numbered from 2 because object 1 is the page tree. The tree's "/Type /Pages"
// must not count as a page, so pdf_of(3) holds "/Type" four times and count_pages still gives 3.
std::string pdf_of(unsigned pages) {
  std::string pdf = "%PDF-1.4\n1 0 obj << /Type /Pages /Count " + std::to_string(pages) + " >> endobj\n";
  for (unsigned i = 0; i < pages; ++i) pdf += std::to_string(i + 2) + " 0 obj << /Type /Page >> endobj\n";
  return pdf;
}

// A print host that "loads" the page through the scheme handler, as the
// hidden window does, and prints whatever the test asks for.
class FakeHost final : public PrintHost {
 public:
  bool app_open() override {
    std::lock_guard lock(mutex);
    return open;
  }
  // The label is noted before open_error is looked at, so `opened` also lists windows that were
  // refused. On success the page is fetched at once through serve(), so it must already be
  // registered; otherwise `served` becomes "404" and the window still counts as open.
  velk::Status open_window(const std::string& label, const std::string& address, Paper) override {
    std::lock_guard lock(mutex);
    opened.push_back(label);
    if (open_error) return velk::Error::other(*open_error);
    const std::string path = address.substr(address.find("://localhost") + 12);
    auto reply = serve(label, path);
    served = reply.status == 200 ? *reply.body : "404";
    addresses[label] = address;
    return {};
  }
  // This is what the caller polls while it waits for the page. A label that was never opened, or
  // is closed again, gives nullopt; an open one gives its address, with the ready marker added
  // only while `ready` holds and fewer than ready_prints prints are done. With ready_prints at 1
  // the first page signals ready and, once it is printed, the second does not.
  std::optional<std::string> current_address(const std::string& label) override {
    std::lock_guard lock(mutex);
    // The test for > 0 comes first, so the default 0 never counts down and never closes. With 3,
    // the first two looks leave 2 and 1, and the third reaches 0 and closes the program while
    // still returning an address.
    if (close_on_look > 0 && --close_on_look == 0) open = false;
    auto it = addresses.find(label);
    if (it == addresses.end()) return std::nullopt;
    const bool shows_ready = ready && static_cast<int>(papers.size()) < ready_prints;
    return shows_ready ? it->second + "#velk-pdf-ready" : it->second;
  }
  // `papers` doubles as the print counter: before_print and close_on_print both compare against
  // its size, so the first print is number 0.
  velk::Status print(const std::string&, const fs::path& pdf, Paper paper, unsigned limit, Deadline) override {
    std::size_t done = 0;
    {
      std::lock_guard lock(mutex);
      done = papers.size();
    }
    // The hook runs with the mutex released, because it may block for as long as a test likes and
    // the other methods of the host need the same lock.
    if (before_print) before_print(done);
    std::lock_guard lock(mutex);
    // A print given up here returns before anything is recorded, so it is missing from papers,
    // limits and temp_files. The half-written file is left for make_pdfs to clear away. The
    // default -1 never equals a size.
    if (close_on_print == static_cast<int>(papers.size())) {
      // As the program's printer does once it is closing: the print is given up.
      open = false;
      write_file(pdf, "%PDF-1.4 half");
      return velk::Error::other("the app is closing");
    }
    // Recorded before print_error is looked at, so a failing print still counts as one and its
    // page limit can be checked.
    papers.push_back(paper);
    limits.push_back(limit);
    temp_files.push_back(pdf);
    struct stat st {};
    // The folder's mode has to be read during the print, since the folder is gone once make_pdfs
    // returns. The mask 07777 keeps the permission bits and drops the file type; 0 stands for a
    // folder that could not be read.
    folder_modes.push_back(::stat(pdf.parent_path().c_str(), &st) == 0 ? st.st_mode & 07777 : 0);
    if (print_error) return velk::Error::other(*print_error);
    write_file(pdf, printed);
    return {};
  }
  // Dropping the address makes a later current_address for this label give nullopt. Labels are
  // kept in closing order, so comparing `closed` with `opened` shows that each window was closed
  // once and in the order it was opened.
  void close_window(const std::string& label) override {
    std::lock_guard lock(mutex);
    closed.push_back(label);
    addresses.erase(label);
  }

  // Held by the methods, which the PDF thread may call while a test is running. Tests read the
  // fields without it only after make_pdfs has returned or pdf_threads_running() has come down to
  // 0.
  std::mutex mutex;
  bool open = true;
  int close_on_print = -1;  // the print (counted from 0) during which the program closes
  int close_on_look = 0;    // the look at the address during which it closes
  int ready_prints = 1000;  // pages signal ready only until this many were printed
  // Empty by default, and then skipped. A hook that waits here holds up the print before its file
  // exists.
  std::function<void(std::size_t)> before_print;  // given the number of prints done
  bool ready = true;
  std::optional<std::string> open_error, print_error;
  std::string printed = pdf_of(2);
  std::string served;
  std::map<std::string, std::string> addresses;
  std::vector<std::string> opened, closed;
  std::vector<Paper> papers;
  std::vector<unsigned> limits;
  std::vector<fs::path> temp_files;
  std::vector<unsigned> folder_modes;
};

// Gives each test a scratch folder and a host of its own. The table of registered pages, however,
// is shared by the whole process, so tests also check that it is empty again afterwards.
class MakePdfs : public ::testing::Test {
 protected:
  // Puts the report on disk, where make_pdfs expects to find it, and passes the page on by
  // pointer. That pointer decides which jobs share a rendering: jobs given one pointer print once,
  // while two page() calls with equal text print twice, as c.html and d.html do in
  // PdfThreadLogsEveryJob.
  report::PdfJob job(const std::string& name, std::shared_ptr<const std::string> page) {
    write_file(dir_ / name, *page);
    return report::PdfJob{dir_ / name, std::move(page)};
  }
  std::shared_ptr<const std::string> page(const std::string& text = "<div class=\"sheet\">report</div>") {
    return std::make_shared<const std::string>(text);
  }
  std::string pdf_path(const std::string& name) { return (dir_ / name).string(); }
  // A page left in the table would still be served to its window, so this must hold after failures
  // as well as after a success.
  bool page_table_empty() {
    std::lock_guard lock(pages().mutex);
    return pages().pages.empty();
  }

  velk::test::ScratchDir dir_;
  FakeHost host_;
};

// Three jobs with two distinct pages make two windows and two prints, yet three lines in job
// order. `served` keeps just the last page loaded, which is why it is compared with the second
// drive's text.
TEST_F(MakePdfs, OneRenderingServesEveryFolderOfADestination) {
  auto shared = page();
  auto other = page("<div class=\"sheet\">second drive</div>");
  std::vector<report::PdfJob> jobs = {job("a/r.html", shared), job("b/r.html", shared), job("c/r.html", other)};
  auto lines = make_pdfs(host_, jobs, Paper::Letter);
  EXPECT_EQ(lines, (std::vector<std::string>{"PDF written: " + pdf_path("a/r.pdf"), "PDF written: " + pdf_path("b/r.pdf"),
                                             "PDF written: " + pdf_path("c/r.pdf")}));
  EXPECT_EQ(host_.opened.size(), 2u);
  EXPECT_EQ(host_.closed, host_.opened);
  EXPECT_EQ(host_.served, "<div class=\"sheet\">second drive</div>");  // served to its own window
  EXPECT_EQ(host_.papers, (std::vector<Paper>{Paper::Letter, Paper::Letter}));
  EXPECT_EQ(read_file(dir_ / "a/r.pdf"), pdf_of(2));
  EXPECT_EQ(read_file(dir_ / "b/r.pdf"), pdf_of(2));
  // Temporary PDFs live in a private folder; they, the folder and the page are gone at the end.
  EXPECT_EQ(host_.folder_modes, (std::vector<unsigned>{0700, 0700}));
  for (const fs::path& temp : host_.temp_files) {
    // rfind with start position 0 can match only at the beginning, so this asks whether the name
    // starts with the prefix.
    EXPECT_EQ(temp.filename().string().rfind("velk-report-", 0), 0u);
    EXPECT_FALSE(fs::exists(temp.parent_path()));
  }
  EXPECT_TRUE(page_table_empty());
  // A temporary or .partial file left beside the report would raise the count to 3.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "a"), fs::directory_iterator()), 2);  // r.html, r.pdf
}

// The first and third jobs share a page, so a name already taken in one folder must not cost the
// other folder its PDF. The middle job has a page of its own; had a window been opened for it,
// `opened` would hold 2 entries.
TEST_F(MakePdfs, FailuresBecomeLinesAndTheNextJobIsTried) {
  write_file(dir_ / "taken/r.pdf", "mine");
  auto p = page();
  std::vector<report::PdfJob> jobs = {job("taken/r.html", p), job("gone/r.html", page()), job("ok/r.html", p)};
  // This has to follow the building of the jobs, because job() writes the report file.
  fs::remove(dir_ / "gone/r.html");
  auto lines = make_pdfs(host_, jobs, Paper::A4);
  EXPECT_EQ(lines, (std::vector<std::string>{pdf_path("taken/r.pdf") + ": no PDF (a file of that name is already there)",
                                             pdf_path("gone/r.html") + ": the report is no longer there; no PDF",
                                             "PDF written: " + pdf_path("ok/r.pdf")}));
  EXPECT_EQ(read_file(dir_ / "taken/r.pdf"), "mine");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "taken"), fs::directory_iterator()), 2);  // no .partial left
  EXPECT_EQ(host_.opened.size(), 1u);
}

// The limit grows with the rows in the page: 6 + 19 + 3 = 28, whole division by 12 gives 2, and 8
// more makes 10. A PDF of 9 pages is accepted but one of 10 is refused, since a print stopped at
// its limit cannot be told from one that just fits.
TEST_F(MakePdfs, WhatThePrinterGaveIsChecked) {
  // 6 card rows (total row included), 19 file rows and 3 list items: limit 28 / 12 + 8 = 10.
  std::string text = "<div class=\"sheet\">";
  for (int i = 0; i < 5; ++i) text += "<div class=\"crow\">";
  text += "<div class=\"crow total\">";
  for (int i = 0; i < 19; ++i) text += "<div class=\"frow\">";
  text += "<ul class=\"notes\"><li>a</li><li>b</li><li>c</li></ul>";
  EXPECT_EQ(page_cap(text), 10u);

  struct Case {
    std::string printed;
    std::optional<std::string> print_error;
    std::string line_end;
  } cases[] = {
      {pdf_of(9), std::nullopt, ""},
      {pdf_of(10), std::nullopt, " (the PDF ran to the 10-page limit, so it is not the report)"},
      {"%PD", std::nullopt, " (the printer gave no PDF)"},
      {"%PDX-1.4 and more", std::nullopt, " (the printer gave no PDF)"},
      {"", std::string("the print operation did not finish"), " (the print operation did not finish)"},
  };
  for (const Case& c : cases) {
    FakeHost host;
    host.printed = c.printed;
    host.print_error = c.print_error;
    // The first case leaves an r.pdf behind, and the later cases would then report a name already
    // taken. Removing a file that does not exist is no error.
    fs::remove(dir_ / "r.pdf");
    auto lines = make_pdfs(host, {job("r.html", page(text))}, Paper::A4);
    const std::string expected = c.line_end.empty() ? "PDF written: " + pdf_path("r.pdf") : pdf_path("r.pdf") + ": no PDF" + c.line_end;
    EXPECT_EQ(lines, std::vector<std::string>{expected});
    // The cap worked out from the page reaches the printer in each case, the failing print
    // included.
    EXPECT_EQ(host.limits, std::vector<unsigned>{10});
    EXPECT_EQ(fs::exists(dir_ / "r.pdf"), c.line_end.empty());
    for (const fs::path& temp : host.temp_files) EXPECT_FALSE(fs::exists(temp));
  }
}

// The 200 ms limit replaces the usual one to keep the test short, and the empty braces before it
// mean that no one listens for lines. A page that never signals ready must not be printed at all,
// and its window and table entry must still go away.
TEST_F(MakePdfs, APageThatNeverSignalsReadyTimesOut) {
  host_.ready = false;
  auto lines = make_pdfs(host_, {job("r.html", page())}, Paper::A4, {}, PdfTiming{std::chrono::milliseconds(200)});
  EXPECT_EQ(lines, std::vector<std::string>{pdf_path("r.pdf") + ": no PDF (the report did not load in time)"});
  EXPECT_EQ(host_.closed, host_.opened);
  EXPECT_TRUE(host_.papers.empty());
  EXPECT_TRUE(page_table_empty());

  // When the window does not open, the page has already been registered, so this path has to take
  // it out of the table too.
  FakeHost refusing;
  refusing.open_error = "no display";
  EXPECT_EQ(make_pdfs(refusing, {job("s.html", page())}, Paper::A4),
            std::vector<std::string>{pdf_path("s.pdf") + ": no PDF (the hidden window did not open: no display)"});
  EXPECT_TRUE(page_table_empty());
}

TEST_F(MakePdfs, ClosingTheProgramGivesEveryDroppedJobItsLine) {
  // Two destinations, each with two session folders; the program closes
  // while the second destination prints (or while its page loads): the
  // first destination's PDF, already printed, is still placed in its second
  // folder, and every job without a PDF says why.
  struct Case {
    // The first case closes during print number 1, the second destination's. In the other, -1
    // turns that off and the third look closes the program: the first page uses one look, the
    // second page the next two.
    const char* when;
    int close_on_print;
    int close_on_look;
  } cases[] = {{"while printing", 1, 0}, {"while the page loads", -1, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    FakeHost host;
    host.close_on_print = c.close_on_print;
    if (c.close_on_look > 0) {
      host.close_on_look = c.close_on_look;
      host.ready_prints = 1;  // the second page never signals ready
    }
    // A folder for each case, so that the PDFs placed by the first do not take the names the
    // second needs.
    velk::test::ScratchDir dir;
    auto job_in = [&](const std::string& name, std::shared_ptr<const std::string> p) {
      write_file(dir / name, *p);
      return report::PdfJob{dir / name, std::move(p)};
    };
    auto first = page(), second = page("<div class=\"sheet\">second drive</div>");
    std::vector<report::PdfJob> jobs = {job_in("a/r.html", first), job_in("b/r.html", second),
                                        job_in("a2/r.html", first), job_in("b2/r.html", second),
                                        job_in("c/r.html", page("<div class=\"sheet\">third</div>"))};
    std::vector<std::string> heard;
    const auto started = std::chrono::steady_clock::now();
    auto lines = make_pdfs(host, jobs, Paper::A4, [&](const std::string& line) { heard.push_back(line); });
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));  // not the page's whole time limit
    const auto at = [&](const char* name) { return (dir / name).string(); };
    const std::string closing = ": the app is closing; no PDF";
    // Lines come in job order although a2 shares its rendering with a. Job c never gets a window,
    // yet it has its closing line like b and b2.
    EXPECT_EQ(lines, (std::vector<std::string>{"PDF written: " + at("a/r.pdf"), at("b/r.pdf") + closing,
                                               "PDF written: " + at("a2/r.pdf"), at("b2/r.pdf") + closing,
                                               at("c/r.pdf") + closing}));
    EXPECT_EQ(heard, lines);
    EXPECT_EQ(host.opened.size(), 2u);  // nothing more is opened once closing
    EXPECT_EQ(host.closed, host.opened);
    EXPECT_FALSE(fs::exists(dir / "b/r.pdf"));
    for (const fs::path& temp : host.temp_files) EXPECT_FALSE(fs::exists(temp.parent_path())) << temp;
    EXPECT_TRUE(page_table_empty());
    for (const char* folder : {"a", "a2", "b", "b2", "c"})
      for (const auto& entry : fs::directory_iterator(dir / folder))
        EXPECT_TRUE(entry.path().extension() == ".html" || entry.path().extension() == ".pdf") << entry.path();
  }
}

// The print host is set for the whole process, so the test sets it to null first and again at the
// end. In between it runs two threads: one without a host, where each job fails with a line, and
// one whose second print is held back.
TEST_F(MakePdfs, PdfThreadLogsEveryJob) {
  velk::test::TempHome home;
  set_print_host(nullptr);
  ASSERT_TRUE(start_pdf_thread({job("a.html", page()), job("b.html", page())}, Paper::A4));
  while (pdf_threads_running() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::string log_text = read_file(home.data() / "report-pdf.log");
  EXPECT_NE(log_text.find(" " + pdf_path("a.pdf") + ": no PDF (printing needs a display, and this program has none)\n"),
            std::string::npos);
  EXPECT_NE(log_text.find(" " + pdf_path("b.pdf") + ": no PDF ("), std::string::npos);

  // Each line reaches the log as soon as it is known: the first PDF is
  // logged while the second still prints (a program ended then keeps it).
  auto host = std::make_shared<FakeHost>();
  std::promise<void> second_may_print;
  std::shared_future<void> go = second_may_print.get_future().share();
  // A shared_future is captured because std::function needs a callable that can be copied, which a
  // plain future would prevent. The first print is given 0 and passes; the second is given 1 and
  // waits for set_value.
  host->before_print = [go](std::size_t done) {
    if (done == 1) go.wait();
  };
  set_print_host(host);
  ASSERT_TRUE(start_pdf_thread({job("c.html", page()), job("d.html", page())}, Paper::Letter));
  const std::string first = " PDF written: " + pdf_path("c.pdf") + "\n";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool logged = false;
  // The assignment takes the result of the comparison, so `logged` is true once the line is in the
  // file. The 10-second bound ends the loop if the line never comes.
  while (!(logged = read_file(home.data() / "report-pdf.log").find(first) != std::string::npos) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // EXPECT is used so that the test goes on to set_value() even when the line is missing;
  // returning here would leave with the thread still at work.
  EXPECT_TRUE(logged) << "the first PDF was not logged while the second printed";
  EXPECT_EQ(pdf_threads_running(), 1u);
  second_may_print.set_value();
  while (pdf_threads_running() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  set_print_host(nullptr);
  const std::string printed = read_file(home.data() / "report-pdf.log");
  EXPECT_NE(printed.find(first), std::string::npos) << printed;
  EXPECT_NE(printed.find(" PDF written: " + pdf_path("d.pdf") + "\n"), std::string::npos) << printed;
  EXPECT_EQ(host->papers, (std::vector<Paper>{Paper::Letter, Paper::Letter}));
}

// A page is served only when the label is "report-pdf-" plus its id and the path is that id plus
// ".html" after any of none, one or two slashes. Another page's path, another window's label,
// different capitals and an empty id all give 404.
TEST(ReportScheme, ServesAPageOnlyToItsOwnWindowWhileRegistered) {
  auto text = std::make_shared<const std::string>("<p>report</p>");
  add_page("4711-3", text);
  add_page("4711-4", std::make_shared<const std::string>("other"));
  struct Case {
    const char* label;
    const char* path;
    bool served;
  } cases[] = {
      {"report-pdf-4711-3", "/4711-3.html", true},  {"report-pdf-4711-3", "//4711-3.html", true},
      {"report-pdf-4711-3", "4711-3.html", true},   {"report-pdf-4711-3", "/4711-4.html", false},
      {"report-pdf-4711-3", "/4711-3.htm", false},  {"report-pdf-4711-3", "/x/4711-3.html", false},
      {"main", "/4711-3.html", false},              {"report-pdf-", "/.html", false},
      {"report-pdf-4711-5", "/4711-5.html", false}, {"Report-pdf-4711-3", "/4711-3.html", false},
      {"report-pdf-4711-3", "", false},
  };
  for (const Case& c : cases) {
    SchemeReply reply = serve(c.label, c.path);
    EXPECT_EQ(reply.status, c.served ? 200 : 404) << c.label << " " << c.path;
    if (c.served) {
      EXPECT_EQ(reply.content_type, "text/html; charset=utf-8");
      // Comparing pointers shows that the reply shares the registered text and holds no copy of
      // it.
      EXPECT_EQ(reply.body.get(), text.get());
    } else {
      EXPECT_TRUE(reply.content_type.empty());
      EXPECT_FALSE(reply.body);
    }
  }
  remove_page("4711-3");
  remove_page("4711-4");
  EXPECT_EQ(serve("report-pdf-4711-3", "/4711-3.html").status, 404);
  EXPECT_EQ(page_url("4711-3").value(), "velkreport://localhost/4711-3.html");
  EXPECT_FALSE(page_url("../x").ok());
}

// A page is "/Type", optional blanks, then "/Page" not followed by "s". In the fourth case
// "/Type/Page", the one with tab and line breaks, and "/Pagex" count, while "/Pages" does not,
// which gives 3.
TEST(PdfChecks, CountsPagesAndNamesThePdf) {
  struct Case {
    std::string pdf;
    unsigned pages;
  } cases[] = {
      {"", 0},
      {"/Typ", 0},
      {pdf_of(3), 3},
      {"%PDF /Type/Page /Type\t\r\n /Page /Type /Pages /Type /Pagex", 3},
      {"%PDF /Type /Page", 1},   // the page word may end the file
      {"%PDF /Type /Pag", 0},    // fewer than 5 bytes after the blanks end the count
  };
  for (const Case& c : cases) EXPECT_EQ(count_pages(c.pdf), c.pages) << c.pdf;
  EXPECT_EQ(page_cap(""), 8u);
  EXPECT_EQ(pdf_beside("/a/offload-report-1.html"), fs::path("/a/offload-report-1.pdf"));
  // A deadline already past gives zero and not a negative time, so it can be used as a wait as it
  // is.
  EXPECT_EQ(remaining(std::chrono::steady_clock::now() - std::chrono::seconds(1)), std::chrono::steady_clock::duration::zero());
}

// The line feed and the carriage return each become one space, hence the space before the newline
// in " two lines \n" and exactly two newlines for two entries.
TEST(PdfLog, OneLinePerEntryAndStartsAnewWhenLarge) {
  velk::test::TempHome home;
  const fs::path file = home.data() / "report-pdf.log";
  log("first");
  log("two\nlines\r");
  const std::string text = read_file(file);
  EXPECT_NE(text.find(" first\n"), std::string::npos);
  EXPECT_NE(text.find(" two lines \n"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);

  write_file(file, std::string(kLogLimit, 'x'));
  log("kept");
  EXPECT_EQ(read_file(file).substr(0, kLogLimit), std::string(kLogLimit, 'x'));  // exactly the limit: appended
  EXPECT_NE(read_file(file).find(" kept\n"), std::string::npos);
  // The size is compared before writing, and only a file above the limit is started anew:
  // kLogLimit bytes are kept and added to, one byte more and the old text is gone.
  write_file(file, std::string(kLogLimit + 1, 'x'));
  log("anew");
  EXPECT_EQ(read_file(file).find('x'), std::string::npos);
  EXPECT_NE(read_file(file).find(" anew\n"), std::string::npos);

  velk::test::EnvVar h("HOME"), l("LOCALAPPDATA");
  h.unset();
  l.unset();
  log("nowhere");  // no data folder: nothing, and no failure
}

// The PDF is looked for on disk beside the report, so the answer is empty until that file exists.
TEST(PdfLog, FindsThePdfOfAReport) {
  velk::test::ScratchDir dir;
  write_file(dir / "offload-report-1.html", "r");
  EXPECT_FALSE(pdf_for_report(dir / "offload-report-1.html"));
  write_file(dir / "offload-report-1.pdf", "%PDF-");
  EXPECT_EQ(pdf_for_report(dir / "offload-report-1.html"), dir / "offload-report-1.pdf");
}

}  // namespace
}  // namespace offload_app::report_pdf
