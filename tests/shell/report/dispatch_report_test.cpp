// The reviewer's road through velk-dispatch under a display: offload a card
// to two drives, then write the session report twice at once; every report
// stays, each gets its PDF, and the PDF log has a line per job.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "app/commands/json_args.h"
#include "app/settings/settings_store.h"
#include "app/temp_home.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using torvel_offload::Json;
using velk::test::read_file;
using velk::test::run_shell;
using velk::test::write_file;

// Runs velk-dispatch with the given calls (command, arguments) and answers its reply lines.
std::vector<std::string> dispatch(const fs::path& dir, const std::vector<std::pair<std::string, Json>>& calls) {
  // All calls go into one command line, so they run in a single velk-dispatch process. Two calls
  // become: program, first command, its JSON, `--after 0`, second command, its JSON.
  std::string command = "'" VELK_DISPATCH "'";
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const fs::path args = dir / ("args-" + std::to_string(i) + ".json");
    // Each call's JSON goes through a file and a double-quoted `$(cat ...)`, so the shell neither
    // splits it nor interprets its quotes. Numbering restarts at 0, so a later dispatch in the
    // same folder overwrites these files.
    write_file(args, calls[i].second.dump());
    command += (i ? " --after 0 " : " ") + calls[i].first + " \"$(cat '" + args.string() + "')\"";
  }
  std::string out;
  // Errors are kept out of `out`, which is parsed as replies, and are shown only if the command
  // fails.
  const fs::path err = dir / "stderr.txt";
  EXPECT_EQ(run_shell(command + " 2>'" + err.string() + "'", &out), 0) << out << read_file(err);
  std::vector<std::string> lines;
  // Only text ended by a newline counts as a line; an unfinished last piece is dropped.
  for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(out.substr(start, end - start));
  return lines;
}

TEST(DispatchReport, OffloadThenTwoReportsAtOnceWithPdfs) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
  velk::test::TempHome home;
  velk::test::EnvVar registry("TORVEL_OFFLOAD_REGISTRY");
  velk::test::ScratchDir dir;
  // Set before the first dispatch, because the child processes inherit the environment as it is
  // when they start.
  registry.set((dir / "registry.tsv").string());
  // The stored paper is deliberately different from the "a4" in the session request further down,
  // so the PDFs show which of the two wins.
  ASSERT_TRUE(offload_app::settings::modify([](offload_app::settings::Settings& s) { s.report_paper = "letter"; }).ok());
  write_file(dir / "card/DCIM/100TEST/IMG_0001.JPG", std::string(300000, 'a'));
  write_file(dir / "card/DCIM/100TEST/IMG_0002.JPG", std::string(200000, 'b'));
  fs::create_directories(dir / "d1");
  fs::create_directories(dir / "d2");

  const Json req = {{"token", "card-1"},  {"source", (dir / "card").string()},
                    {"client", "Acme"},   {"project", "Spot"},
                    {"date", "2025-01-02"}, {"camera", "A"},
                    {"card", "A001"},     {"destinations", {(dir / "d1").string(), (dir / "d2").string()}}};
  // One call must give exactly one reply line, which is then parsed as the run's result.
  auto offload = dispatch(dir.path(), {{"run_offload", {{"req", req}}}});
  ASSERT_EQ(offload.size(), 1u);
  const Json run = Json::parse(offload[0]);
  // Both scratch drives sit on one disk, so the run is rated "single".
  ASSERT_EQ(run["dest_verified"], 2) << offload[0];

  // The totals come from the run's reply, so the report describes what was really copied.
  // `card_dirs` is filled in the loop below and has to be complete before `card` is copied into
  // the session.
  Json card = {{"name", "A001"}, {"camera", "A"}, {"files", run["total_files"]}, {"bytes", run["total_bytes"]},
               {"verified_copies", 2}, {"dest_count", 2}, {"card_dirs", Json::array()}};
  Json dests = Json::array();
  std::vector<fs::path> sessions;
  for (const Json& d : run["destinations"]) {
    card["card_dirs"].push_back(d["card_dir"]);
    sessions.emplace_back(d["session_dir"].get<std::string>());
    // The label is the last part of the drive's path, such as "d1". Both entries carry the same
    // independence value, in line with the two folders sharing a disk.
    dests.push_back({{"label", fs::path(d["path"].get<std::string>()).filename().string()},
                     {"path", d["path"]},
                     {"status", d["status"]},
                     {"independence", "disk:1"},
                     {"session_dirs", {d["session_dir"]}}});
  }
  // The fixed stamp gives both writes the same report name, which forces the clash this test is
  // about.
  const Json session = {{"client", "Acme"},       {"project", "Spot"},   {"date", "2025-01-02"},
                        {"verdict", run["safety"]}, {"cards", {card}},     {"destinations", dests},
                        {"local_stamp", "20250102-140503"}, {"paper", "a4"}};
  auto replies = dispatch(dir.path(), {{"write_session_report", {{"session", session}}},
                                       {"write_session_report", {{"session", session}}}});
  ASSERT_EQ(replies.size(), 2u);

  // A set, so a path returned by both replies would count once and the total would fall short of
  // 4: two writes times two drives.
  std::set<std::string> reports;
  for (const std::string& reply : replies) {
    const Json written = Json::parse(reply);
    EXPECT_EQ(written["problems"], Json::array()) << reply;
    ASSERT_EQ(written["paths"].size(), 2u) << reply;
    for (const Json& p : written["paths"]) reports.insert(p.get<std::string>());
  }
  ASSERT_EQ(reports.size(), 4u);  // both writes survive, under distinct names
  for (const fs::path& s : sessions) {
    // The first write takes the plain name and the second gets "-2", in each drive's session
    // folder.
    EXPECT_TRUE(fs::exists(s / "offload-report-20250102-140503.html"));
    EXPECT_TRUE(fs::exists(s / "offload-report-20250102-140503-2.html"));
  }
  for (const std::string& report : reports) {
    // A PDF stands beside its HTML report under the same name, so "-2.html" pairs with "-2.pdf".
    const fs::path pdf = fs::path(report).replace_extension("pdf");
    ASSERT_TRUE(fs::exists(pdf)) << pdf;
    std::string info, text;
    EXPECT_EQ(run_shell("pdfinfo '" + pdf.string() + "'", &info), 0);
    EXPECT_NE(info.find("(letter)"), std::string::npos) << info;  // the stored setting, not the request
    EXPECT_EQ(run_shell("pdftotext '" + pdf.string() + "' -", &text), 0);
    EXPECT_NE(text.find("A001"), std::string::npos);
    // Two verified copies on one disk are still worded as one, following the "single" rating
    // passed in as the verdict.
    EXPECT_NE(text.find("One verified copy"), std::string::npos);
  }
  const std::string log = read_file(home.data() / "report-pdf.log");
  // Four reports make four PDF jobs and so four lines; the next check makes sure that none of them
  // records a missing PDF.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4) << log;
  EXPECT_EQ(log.find("no PDF"), std::string::npos) << log;
}

}  // namespace
