// The report, folder, update and news commands as the page calls them.
#include "app/commands/report_commands.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "app/commands/session_report_request.h"
#include "app/report/pdf_thread.h"
#include "app/report/print_host.h"
#include "app/settings/settings_store.h"
#include "app/temp_home.h"
#include "support/local_http_server.h"
#include "support/scratch.h"

namespace torvel_offload {
namespace {

namespace fs = std::filesystem;
using velk::test::HttpRequest;
using velk::test::HttpResponse;
using velk::test::LocalHttpServer;
using velk::test::write_file;

// Runs the report commands from a table of its own, with a local HTTP server in place of the site
// and an opener that only records what it is asked to open. Tests steer the server through
// status_, version_doc_ and news_doc_ and the opener through open_error_, and read opened_
// afterwards.
class ReportCommands : public ::testing::Test {
 protected:
  ReportCommands() {
    ReportCommandServices services;
    services.endpoints.site_domain = "maker.example";
    // server_ is already constructed here, since members are initialised before the constructor
    // body runs, so its address can be asked for.
    services.endpoints.download_server = server_.base_url();
    services.endpoints.timeouts.news = 2;
    services.endpoints.timeouts.version = 2;
    services.open = [this](const std::string& target) -> velk::Status {
      std::lock_guard lock(mutex_);
      opened_.push_back(target);
      if (open_error_) return velk::Error::other(*open_error_);
      return {};
    };
    add_report_commands(table_, services);
  }

  // Runs a command's body as the dispatcher would; the reply as text, or "error: ...".
  std::string call(const std::string& name, const Json& args = Json::object()) {
    // Looks in table_, which holds the commands with the test services set up above, not in the
    // program's command_table(). An unknown name gives a text back that no expected reply equals.
    auto it = table_.find(name);
    if (it == table_.end()) return "no such command";
    EXPECT_EQ(it->second.kind, CommandKind::Async) << name;
    ArgReader reader(name, args);
    auto r = it->second.body(reader, no_window());
    // The reply is compared as JSON text, so a command with nothing to say reads "null" and a
    // string comes with its quotes. Key order counts too.
    return r.ok() ? r->dump() : "error: " + r.error().message;
  }
  std::string quoted(const fs::path& p) { return Json(p.string()).dump(); }

  velk::test::TempHome home_;
  velk::test::ScratchDir dir_;
  // The handler of server_ reads this, news_doc_ and status_ at each request, so a test can change
  // them between calls. All three are declared before server_, so they outlive it.
  std::string version_doc_ = R"({"version":"0.8.0","url":"https://www.maker.example/velk/0.8"})";
  std::string news_doc_ =
      R"({"messages":[{"id":"n1","body":"New guide","cta_label":"Read","cta_url":"https://www.maker.example/velk/notes/","from":"2026-01-01","to":"2026-02-01"}]})";
  int status_ = 200;
  LocalHttpServer server_{[this](const HttpRequest& req) {
    // Chosen by the request's target alone: "news" anywhere in it gets the news, anything else the
    // version document. status_ applies to both.
    HttpResponse r = HttpResponse::ok_body(req.target.find("news") != std::string::npos ? news_doc_ : version_doc_);
    r.status = status_;
    return r;
  }};
  CommandTable table_;
  std::mutex mutex_;
  std::vector<std::string> opened_;
  std::optional<std::string> open_error_;
};

TEST_F(ReportCommands, AcceptsOnlyOffloadReportsToOpen) {
  write_file(dir_ / "s/offload-report-20250102-140503.html", "r");
  write_file(dir_ / "s/offload-report.html", "r");
  // This PDF has an HTML report of the same name beside it and may be opened; the orphan on the
  // next line has none and is refused.
  write_file(dir_ / "s/offload-report-20250102-140503.pdf", "%PDF-");
  write_file(dir_ / "s/offload-report-orphan.pdf", "%PDF-");
  write_file(dir_ / "s/notes.html", "x");
  write_file(dir_ / "s/offload-report-x.txt", "x");
  fs::create_directories(dir_ / "s/offload-report-dir.html");
  // The name of the link is no report name, so opening it works only if the path is resolved
  // before the name is checked.
  fs::create_symlink(dir_ / "s/offload-report.html", dir_ / "s/link-to-report");
  // The opener gets resolved paths, so the expected ones have to start from the canonical folder.
  const fs::path s = fs::canonical(dir_ / "s");
  struct Case {
    fs::path path;
    std::string reply;
  } cases[] = {
      {dir_ / "s/offload-report-20250102-140503.html", "null"},
      {dir_ / "s/./offload-report.html", "null"},
      {dir_ / "s/offload-report-20250102-140503.pdf", "null"},
      {dir_ / "s/link-to-report", "null"},  // the link's target is what counts
      {dir_ / "s/offload-report-orphan.pdf", "error: not an offload report"},
      {dir_ / "s/notes.html", "error: not an offload report"},
      {dir_ / "s/offload-report-x.txt", "error: not an offload report"},
      {dir_ / "s/offload-report-dir.html", "error: not an offload report"},
      {dir_ / "s/offload-report-none.html", "error: report not found"},
      {"", "error: report not found"},
  };
  for (const Case& c : cases) EXPECT_EQ(call("open_report", {{"path", c.path.string()}}), c.reply) << c.path;
  EXPECT_EQ(opened_, (std::vector<std::string>{(s / "offload-report-20250102-140503.html").string(),
                                               (s / "offload-report.html").string(),
                                               (s / "offload-report-20250102-140503.pdf").string(),
                                               (s / "offload-report.html").string()}));
  open_error_ = "gio: no application for text/html";
  EXPECT_EQ(call("open_report", {{"path", (s / "offload-report.html").string()}}),
            "error: gio: no application for text/html");
  EXPECT_EQ(call("open_report", Json::object()),
            "error: invalid args `path` for command `open_report`: command open_report missing required key path");
}

TEST_F(ReportCommands, RevealsOnlyFolders) {
  write_file(dir_ / "f/file.txt", "x");
  EXPECT_EQ(call("reveal_folder", {{"path", (dir_ / "f/../f").string()}}), "null");
  EXPECT_EQ(call("reveal_folder", {{"path", (dir_ / "f/file.txt").string()}}), "error: not a folder");
  EXPECT_EQ(call("reveal_folder", {{"path", (dir_ / "missing").string()}}), "error: folder not found");
  EXPECT_EQ(opened_, std::vector<std::string>{fs::canonical(dir_ / "f").string()});
  // Behind a link, a folder name that is not UTF-8 reaches the desktop byte for byte.
  fs::create_directories(dir_ / "take\xff");
  // The argument travels as JSON, which holds only valid UTF-8, so the folder is named through a
  // link with a plain name.
  fs::create_directory_symlink(dir_ / "take\xff", dir_ / "link");
  EXPECT_EQ(call("reveal_folder", {{"path", (dir_ / "link").string()}}), "null");
  EXPECT_EQ(opened_.back(), fs::canonical(dir_.path()).string() + "/take\xff");
}

TEST_F(ReportCommands, ReportPdfPathAnswersOnceThePdfIsThere) {
  const fs::path report = dir_ / "offload-report-20250102-140503.html";
  write_file(report, "r");
  // No PDF yet is a normal answer, null and not an error. Once a PDF with the same stem lies
  // beside the report, its resolved path is returned.
  EXPECT_EQ(call("report_pdf_path", {{"path", report.string()}}), "null");
  write_file(dir_ / "offload-report-20250102-140503.pdf", "%PDF-");
  EXPECT_EQ(call("report_pdf_path", {{"path", report.string()}}),
            quoted(fs::canonical(dir_.path()) / "offload-report-20250102-140503.pdf"));
  // Neither this file nor none.html exists; a missing report is also answered with null, where
  // open_report gives an error.
  EXPECT_EQ(call("report_pdf_path", {{"path", (dir_ / "other.html").string()}}), "null");
  EXPECT_EQ(call("report_pdf_path", {{"path", (dir_ / "none.html").string()}}), "null");
}

// Records what the PDF thread was asked to print.
class PaperHost final : public offload_app::report_pdf::PrintHost {
 public:
  // With false the PDF thread gives up before printing and logs "the app is closing; no PDF", the
  // line the test below looks for.
  bool app_open() override { return false; }  // nothing is printed; the paper is what matters
  velk::Status open_window(const std::string&, const std::string&, offload_app::report_pdf::Paper) override { return {}; }
  std::optional<std::string> current_address(const std::string&) override { return std::nullopt; }
  velk::Status print(const std::string&, const fs::path&, offload_app::report_pdf::Paper, unsigned,
                     offload_app::report_pdf::Deadline) override {
    return {};
  }
  void close_window(const std::string&) override {}
};

// A request with one card and one destination. The card is an array of six values while the
// destination names its fields, so one request covers both forms. The fixed local_stamp makes the
// report's file name predictable.
Json session_request(const fs::path& session_dir, const std::string& status, const std::string& paper) {
  return {{"client", "Acme"},
          {"project", "Spot"},
          {"date", "2025-01-02"},
          {"verdict", "verified"},
          {"cards", Json::array({Json::array({"A001", "FX6", 3, 1000, 2, 2})})},
          {"destinations", Json::array({{{"label", "SHUTTLE"},
                                         {"path", "/media/SHUTTLE"},
                                         {"status", status},
                                         {"independence", "disk:1"},
                                         {"session_dirs", Json::array({session_dir.string()})}}})},
          {"local_stamp", "20250102-140503"},
          {"paper", paper}};
}

TEST_F(ReportCommands, WriteSessionReportRepliesPathsAndProblemsOnly) {
  fs::create_directories(dir_ / "session");
  auto host = std::make_shared<PaperHost>();
  offload_app::report_pdf::set_print_host(host);
  std::string reply = call("write_session_report", {{"session", session_request(dir_ / "session", "verified", "letter")}});
  while (offload_app::report_pdf::pdf_threads_running() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Cleared only after the wait above has seen the last thread end; a thread still running would
  // lose its host in mid-work.
  offload_app::report_pdf::set_print_host(nullptr);
  EXPECT_EQ(reply, Json({{"paths", Json::array({(dir_ / "session/offload-report-20250102-140503.html").string()})},
                         {"problems", Json::array()}})
                       .dump());
  // The stored paper (A4 by default) decides, not the request's "letter".
  const std::string page = velk::test::read_file(dir_ / "session/offload-report-20250102-140503.html");
  EXPECT_NE(page.find("@page{size:A4;"), std::string::npos);
  EXPECT_NE(velk::test::read_file(home_.data() / "report-pdf.log").find("the app is closing; no PDF"), std::string::npos);

  // Changes the stored paper, and the next request asks for the other one, so the page shows which
  // of the two was followed. The stamp is the same as before, so the second report is written
  // under the suffix -2.
  ASSERT_TRUE(offload_app::settings::modify([](offload_app::settings::Settings& s) { s.report_paper = "Letter"; }).ok());
  call("write_session_report", {{"session", session_request(dir_ / "session", "failed", "a4")}});
  EXPECT_NE(velk::test::read_file(dir_ / "session/offload-report-20250102-140503-2.html").find("@page{size:letter;"),
            std::string::npos);

  // The only destination's folder is missing. The reply is an error with the destination's label
  // and the folder, and not an entry in problems.
  EXPECT_EQ(call("write_session_report", {{"session", session_request(dir_ / "gone", "verified", "")}}),
            "error: SHUTTLE: " + (dir_ / "gone").string() + " is not there");
}

TEST_F(ReportCommands, ReadsTheRequestStrictly) {
  const Json good = session_request(dir_ / "session", "verified", "");
  // Applies one change to a fresh copy of the good request, so the cases below do not build on
  // each other.
  auto with = [&](const std::function<void(Json&)>& change) {
    Json j = good;
    change(j);
    return call("write_session_report", {{"session", j}});
  };
  const std::string prefix = "error: invalid args `session` for command `write_session_report`: ";
  EXPECT_EQ(with([](Json& j) { j.erase("verdict"); }), prefix + "missing field `verdict`");
  EXPECT_EQ(with([](Json& j) { j["cards"][0][2] = -3; }), prefix + "invalid value: integer `-3`, expected u64");
  EXPECT_EQ(with([](Json& j) { j["cards"][0][3] = 1.5; }), prefix + "invalid type: floating point `1.5`, expected u64");
  // Leaves five values, so the sixth, dest_count, is the first one missing. Card values after it
  // may be left off, as the good request's six of nine show.
  EXPECT_EQ(with([](Json& j) { j["cards"][0].erase(5); }), prefix + "missing field `dest_count`");
  EXPECT_EQ(with([](Json& j) { j["cards"][0] = Json::array({"A", "", 1, 1, 1, 1, "", Json::array(), false, "x"}); }),
            prefix + "invalid length 10, expected struct CardLine with 9 elements");
  EXPECT_EQ(with([](Json& j) { j["destinations"][0]["session_dirs"] = "one"; }),
            prefix + "invalid type: string \"one\", expected a sequence");
  EXPECT_EQ(with([](Json& j) { j["notes"] = Json::array({1}); }), prefix + "invalid type: integer `1`, expected a string");
  EXPECT_EQ(with([](Json& j) { j["left_on_card"] = true; }), prefix + "invalid type: boolean `true`, expected u64");
  EXPECT_EQ(call("write_session_report", {{"session", "x"}}),
            prefix + "invalid type: string \"x\", expected struct SessionReport");

  // The whole request also as an array, trailing defaults left off, unknown keys ignored.
  auto decoded = decode_session_report(Json::array(
      {"c", "p", "d", "single", Json::array(), Json::array({Json::array({"L", "/p", "skipped", "disk:1"})}), Json::array({"n"})}));
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  EXPECT_EQ(decoded->verdict, "single");
  EXPECT_EQ(decoded->destinations.at(0).status, "skipped");
  EXPECT_EQ(decoded->notes, std::vector<std::string>{"n"});
  Json extra = good;
  extra["unknown"] = 1;
  EXPECT_TRUE(decode_session_report(extra).ok());

  // A key given twice is noted against its argument, not silently resolved.
  auto twice = parse_args_text(R"({"session":{"client":"a","client":"b"}})");
  // This works on text, because a JSON object already parsed can no longer show that a key came
  // twice. The map leads from the argument's name to the repeated key.
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(twice->duplicates.at("session"), "client");
  auto apart = parse_args_text(R"({"a":{"k":1},"b":{"k":2}})");
  ASSERT_TRUE(apart.has_value());
  EXPECT_TRUE(apart->duplicates.empty());
  EXPECT_FALSE(parse_args_text("{").has_value());
}

TEST_F(ReportCommands, VersionChecksAndNewsAnswerFromTheServer) {
  // The server offers 0.8.0 here and 0.1.0 at the end. The test holds only while VELK_VERSION is
  // older than the first and not older than the second; raising the program to 0.8.0 means raising
  // version_doc_ too.
  EXPECT_EQ(call("check_for_update"), R"({"latest":"0.8.0","url":"https://www.maker.example/velk/0.8"})");
  EXPECT_EQ(call("check_for_update_now"),
            R"({"notice":{"latest":"0.8.0","url":"https://www.maker.example/velk/0.8"},"current":")" VELK_VERSION
            R"(","failed":false})");
  EXPECT_EQ(call("news_messages"),
            R"([{"id":"n1","eyebrow":"","body":"New guide","cta_label":"Read","cta_url":"https://www.maker.example/velk/notes/","from":"2026-01-01","to":"2026-02-01","brand":""}])");

  // The server failing: the version check says so, the news keeps its last good list.
  status_ = 500;
  EXPECT_EQ(call("check_for_update_now"), R"({"notice":null,"current":")" VELK_VERSION R"(","failed":true})");
  // This relies on the successful call before it, which left a list to fall back on.
  EXPECT_EQ(call("news_messages").find(R"("id":"n1")") != std::string::npos, true);
  // Not newer than the running program: notice is null as in the failure above, and only failed
  // tells the two apart.
  version_doc_ = R"({"version":"0.1.0"})";
  status_ = 200;
  EXPECT_EQ(call("check_for_update_now"), R"({"notice":null,"current":")" VELK_VERSION R"(","failed":false})");
  EXPECT_EQ(call("check_for_update"), "null");
}

// Checks the program's own command_table(), which the tests above do not look in, as they fill
// table_ themselves.
TEST(ReportCommandTable, AllSevenAreInTheProgramsTable) {
  for (const char* name : {"reveal_folder", "write_session_report", "open_report", "report_pdf_path", "check_for_update",
                           "check_for_update_now", "news_messages"}) {
    auto it = command_table().find(name);
    ASSERT_NE(it, command_table().end()) << name;
    EXPECT_EQ(it->second.kind, CommandKind::Async) << name;
  }
}

}  // namespace
}  // namespace torvel_offload
