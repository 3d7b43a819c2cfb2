// Writing the reports into the session folders: names, clashes, refusals,
// which reports get PDFs, and what the call answers.
#include "app/report/write_reports.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <thread>

#include "support/scratch.h"

namespace offload_app::report {
namespace {

namespace fs = std::filesystem;
using velk::test::read_file;
using velk::test::write_file;

// The clock time differs from the 14:05:03 in the stamps below, so a name ending in 030405 shows
// that the clock, not local_stamp, supplied it.
constexpr std::int64_t kNow = 1735787045;  // 2025-01-02 03:04:05 UTC

// Renders a marker of the destination index, so tests see which page went where.
std::string fake_render(const SessionReport&, std::size_t index) { return "page for " + std::to_string(index); }

// Directory iteration has no set order, so the names are sorted. Nothing is filtered out:
// subfolders and leftover temporary files count too, which lets a size check catch them.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class WriteReports : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "d1/session");
    fs::create_directories(dir_ / "d2/session");
  }
  // The label also forms a path under the scratch folder, which need not exist; the pages are
  // expected in the folders given by dirs.
  DestLine dest(const std::string& label, const std::string& status, std::vector<std::string> dirs) {
    return DestLine{label, (dir_ / label).string(), status, "disk:1", std::move(dirs)};
  }
  std::string s1() const { return (dir_ / "d1/session").string(); }
  std::string s2() const { return (dir_ / "d2/session").string(); }
  // The clock and the renderer are fixed here, so an answer depends on the report and on what the
  // folders already hold.
  velk::Result<Written> write(const SessionReport& r) { return write_session_report(r, kNow, fake_render); }

  velk::test::ScratchDir dir_;
};

TEST_F(WriteReports, NamesByStampAndNeverOverwrites) {
  SessionReport r;
  r.local_stamp = "20250102-140503";
  r.destinations = {dest("d1", "verified", {s1()})};
  // The same report is written three times: the first takes the plain name, and the number added
  // on a clash starts at 2.
  for (const char* expected : {"offload-report-20250102-140503.html", "offload-report-20250102-140503-2.html",
                               "offload-report-20250102-140503-3.html"}) {
    auto w = write(r);
    ASSERT_TRUE(w.ok()) << w.error().message;
    EXPECT_EQ(w->paths, std::vector<std::string>{(dir_ / "d1/session" / expected).string()});
  }
  // A stamp of the wrong shape falls back to the UTC clock.
  r.local_stamp = "20250102_140503";
  auto w = write(r);
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(fs::path(w->paths[0]).filename(), "offload-report-20250102-030405.html");
  EXPECT_EQ(read_file(w->paths[0]), "page for 0");
  // Nothing half-made stays beside the reports.
  EXPECT_EQ(files_in(dir_ / "d1/session").size(), 4u);
}

TEST_F(WriteReports, ANameTakenByAnythingIsPassedOver) {
  SessionReport r;
  r.local_stamp = "20250102-140503";
  r.destinations = {dest("d1", "verified", {s1()})};
  // A folder holds the plain name and a dangling link holds -2, so the first free name is -3.
  // fs::exists follows links and answers false for the second, so a check built on it would take
  // that name as free, and writing through the link would create "nowhere".
  fs::create_directory(dir_ / "d1/session/offload-report-20250102-140503.html");
  fs::create_symlink(dir_ / "nowhere", dir_ / "d1/session/offload-report-20250102-140503-2.html");
  auto w = write(r);
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(fs::path(w->paths[0]).filename(), "offload-report-20250102-140503-3.html");
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

TEST_F(WriteReports, FoldersPdfJobsAndIndexes) {
  SessionReport r;
  r.local_stamp = "20250102-140503";
  r.destinations = {
      dest("skip", "skipped", {s1()}),
      dest("d1", "verified", {s1(), "  ", s1(), "", s2()}),   // blank and repeated entries drop out
      dest("d2", "failed", {s2()}),                            // HTML only
      dest("d3", "partial", {s2()}),                           // HTML and PDF
  };
  auto w = write(r);
  ASSERT_TRUE(w.ok()) << w.error().message;
  const std::string base = "offload-report-20250102-140503";
  // Paths follow destination order, then folder order. Numbers are counted per folder: d1 takes
  // the plain name in both, so in s2 the next destinations get -2 and -3.
  EXPECT_EQ(w->paths, (std::vector<std::string>{s1() + "/" + base + ".html", s2() + "/" + base + ".html",
                                                s2() + "/" + base + "-2.html", s2() + "/" + base + "-3.html"}));
  EXPECT_TRUE(w->problems.empty());
  // The skipped destination kept its index: d1 is index 1.
  EXPECT_EQ(read_file(w->paths[0]), "page for 1");
  EXPECT_EQ(read_file(w->paths[2]), "page for 2");
  EXPECT_EQ(read_file(w->paths[3]), "page for 3");
  // There are fewer jobs than paths: d1 has one for each of its two folders and d3 has one, while
  // the failed d2 has none. So jobs[2] goes with paths[3], and the two lists cannot be matched by
  // position.
  ASSERT_EQ(w->jobs.size(), 3u);
  EXPECT_EQ(w->jobs[0].report, fs::path(w->paths[0]));
  EXPECT_EQ(w->jobs[1].report, fs::path(w->paths[1]));
  EXPECT_EQ(w->jobs[2].report, fs::path(w->paths[3]));
  // One rendering per destination, shared by its jobs.
  EXPECT_EQ(w->jobs[0].html.get(), w->jobs[1].html.get());
  EXPECT_NE(w->jobs[1].html.get(), w->jobs[2].html.get());
}

TEST_F(WriteReports, ProblemsAreCollectedAndDoNotStopTheWalk) {
  SessionReport r;
  r.local_stamp = "20250102-140503";
  // The first four each meet a different refusal. B's path resolves to a folder that exists and is
  // still turned down for its '..'.
  r.destinations = {
      dest("A", "verified", {}),
      dest("B", "verified", {s1() + "/../session"}),
      dest("C", "verified", {(dir_ / "unplugged/session").string()}),
      dest("D", "verified", {"relative/session"}),
      dest("E", "verified", {s2()}),
  };
  fs::create_directories(dir_ / "relative/session");
  auto w = write(r);
  ASSERT_TRUE(w.ok());
  // E comes last, so its page shows that the walk went on past four refusals.
  EXPECT_EQ(w->paths.size(), 1u);
  EXPECT_EQ(w->problems,
            (std::vector<std::string>{
                "A: the run did not say where its cards landed",
                "B: This folder path contains '..', which would put the footage somewhere else. Choose the folder again.",
                "C: " + (dir_ / "unplugged/session").string() + " is not there",
                "D: relative/session is not a full folder path",
            }));
}

TEST_F(WriteReports, FailsWhenNothingIsWritten) {
  SessionReport r;
  auto none = write(r);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message, "no destination received footage, so there is nothing to report");
  r.destinations = {dest("S", "skipped", {s1()})};
  EXPECT_EQ(write(r).error().message, "no destination received footage, so there is nothing to report");
  // Neither destination is skipped, but no folder could be used, so the message joins the
  // collected problems with "; " in destination order.
  r.destinations = {dest("A", "verified", {}), dest("C", "failed", {(dir_ / "gone").string()})};
  EXPECT_EQ(write(r).error().message,
            "A: the run did not say where its cards landed; C: " + (dir_ / "gone").string() + " is not there");
}

TEST_F(WriteReports, AFailedWriteIsAProblemAndLeavesNoFile) {
  // A full drive: a 64 KiB tmpfs cannot take a 1 MiB page.
  const fs::path full = dir_ / "full";
  fs::create_directories(full);
  if (velk::test::run_shell("mount -t tmpfs -o size=64k tmpfs '" + full.string() + "' 2>/dev/null") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  SessionReport r;
  r.local_stamp = "20250102-140503";
  r.destinations = {dest("full", "verified", {full.string()}), dest("d1", "verified", {s1()})};
  auto w = write_session_report(r, kNow, [](const SessionReport&, std::size_t) { return std::string(1 << 20, 'x'); });
  // Listed before the unmount, since afterwards the path shows the empty folder beneath and the
  // check would pass whatever was left. The unmount in turn comes before the first ASSERT, which
  // returns early on failure and would leave the drive mounted.
  const std::vector<std::string> left = files_in(full);
  velk::test::run_shell("umount '" + full.string() + "'");
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w->paths.size(), 1u);
  EXPECT_EQ(w->problems, std::vector<std::string>{(full / "offload-report-20250102-140503.html").string() +
                                                  ": No space left on device"});
  EXPECT_TRUE(left.empty());
}

TEST_F(WriteReports, TwoReportsWrittenAtOnceBothSurvive) {
  SessionReport r;
  r.local_stamp = "20250102-140503";
  r.destinations = {dest("d1", "verified", {s1()})};
  std::vector<std::thread> writers;
  // Each thread assigns its own slot and the vector keeps its size, so the threads need no lock.
  // The starting errors make an unfilled slot fail below.
  std::vector<velk::Result<Written>> results(8, velk::Error::other("not run"));
  for (std::size_t i = 0; i < results.size(); ++i)
    writers.emplace_back([&, i] {
      results[i] = write_session_report(r, kNow, [i](const SessionReport&, std::size_t) { return "writer " + std::to_string(i); });
    });
  for (auto& t : writers) t.join();
  std::set<std::string> paths, contents;
  for (auto& w : results) {
    ASSERT_TRUE(w.ok()) << w.error().message;
    paths.insert(w->paths.at(0));
    contents.insert(read_file(w->paths.at(0)));
  }
  // Two writers given the same name would shrink paths, and a page replaced by another would
  // shrink contents. The folder count then rules out leftovers.
  EXPECT_EQ(paths.size(), 8u);
  EXPECT_EQ(contents.size(), 8u);
  EXPECT_EQ(files_in(dir_ / "d1/session").size(), 8u);
}

}  // namespace
}  // namespace offload_app::report
