// The card offload run end to end, on real folders of the work disk.
#include "engine/card/offload_card.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <sstream>
#include <thread>

#include "common/text.h"
#include "engine/card/card_identity.h"
#include "engine/card/folder_choice.h"
#include "engine/journal/journal.h"
#include "run_helpers.h"
#include "support/case_folding_fuse.h"
#include "support/faulty_file_io.h"

namespace {

namespace fs = std::filesystem;
using namespace offload_core::card;
using velk::test::FaultyFileIo;
using velk::test::has_warning;
using velk::test::ProgressLog;
using velk::test::read_file;
using velk::test::RunRequest;
using velk::test::ScratchDir;
using velk::test::write_file;

// Gives full paths, in no set order. Errors go into the error_code instead of being thrown, so a
// folder that does not exist yields an empty list, and a walk that fails part-way returns what it
// had found up to then.
std::vector<fs::path> partials_below(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().native().ends_with(".velk-partial")) out.push_back(it->path());
  return out;
}

// `card` must be the name the run's layout was built with. The default matches the runs below that
// leave the layout alone, and the media-only one, which also uses A001.
fs::path proof(const fs::path& dest, const std::string& card = "A001") {
  return proof_folder(dest / velk::test::preset_card_folder(card));
}

// The hash xxh128sum prints for a file.
std::string xxh128sum(const fs::path& file) {
  std::string out;
  // The path goes to the shell in single quotes, so it must not hold one itself. The tool's exit
  // status is not looked at: if it fails, `out` holds no hash and the comparison at the caller
  // fails instead.
  velk::test::run_shell("xxh128sum '" + file.string() + "'", &out);
  // 128 bits print as 32 hex digits. The rest of the line is the file name, which is cut off here.
  return out.substr(0, 32);
}

// Every "yes" row of checksums.csv names a copy whose xxh128sum is the row's hash.
void expect_checksums_match_copies(const fs::path& dest, std::size_t expected_rows) {
  // The expected hash comes from an outside tool run on the copy as it lies on the destination, so
  // a wrong hash in the list cannot agree with itself.
  const std::string csv = read_file(proof(dest) / "checksums.csv");
  std::istringstream lines(csv);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "file,size_bytes,xxh3_128,modified_utc,verified");
  std::size_t rows = 0;
  while (std::getline(lines, line)) {
    ++rows;
    std::vector<std::string> cols;
    std::istringstream cells(line);
    // Splits at plain commas with no quoting, so the test cards must use names without a comma. An
    // empty last cell is dropped by getline, which the count of five below then catches.
    for (std::string c; std::getline(cells, c, ',');) cols.push_back(c);
    // A failed ASSERT leaves this helper but not the test that called it, and the row count at the
    // end is then not checked.
    ASSERT_EQ(cols.size(), 5u) << line;
    EXPECT_EQ(cols[4], "yes") << line;
    // The first column is the path below the card folder, not the path on the card. The two differ
    // in a media-only run, and the file column has to lead to the copy.
    EXPECT_EQ(xxh128sum(dest / velk::test::preset_card_folder() / cols[0]), cols[2]) << line;
  }
  // Without the count, a list that lost some of its rows would still pass the checks made row by
  // row.
  EXPECT_EQ(rows, expected_rows);
}

// Polls until `done` holds; false when it did not within `limit`.
bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  // The steady clock is used so that a change of the system time can neither cut the wait short
  // nor stretch it.
  const auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so one that already holds costs no sleep, and one
  // that turns true during the last sleep still counts.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Three runs over the same request build on each other: the first copies, the second finds its
// copies and proof again, and the third has to notice three different kinds of damage. The order
// matters, since each run needs what the one before left on the destinations.
TEST(OffloadRun, TwoFoldersOfOneDiskRateAmberAndWriteEveryProofFile) {
  ScratchDir dir;
  RunRequest req;
  req.card = dir / "card";
  velk::test::make_small_card(req.card);
  // An empty folder has no file to carry it across, so the run must create it for itself. It adds
  // nothing to the count of four files.
  fs::create_directories(req.card / "PRIVATE/EMPTY");
  req.destinations = {dir / "d1", dir / "d2"};
  for (const auto& d : req.destinations) fs::create_directories(d);
  ProgressLog log;
  req.progress = log.callback();

  auto report = req.run();
  ASSERT_TRUE(report.ok()) << report.error().message;
  // Both destinations verify in full, yet the card rates 1, amber, because two folders of one disk
  // count as one drive. 0 is red.
  EXPECT_EQ(report->safety, 1);
  // One status for each destination, in the order of the request. In these tests 1 stands for
  // verified, 2 for used but not fully verified, and 0 for skipped without being written to.
  EXPECT_EQ(report->statuses, (std::vector<std::uint8_t>{1, 1}));
  EXPECT_EQ(report->card_folder, velk::test::preset_card_folder());
  EXPECT_EQ(report->files.size(), 4u);
  EXPECT_EQ(report->bytes, 300000u + 14 + 123457 + 5000);
  EXPECT_TRUE(has_warning(*report, "are on the same drive - not true redundancy"));
  EXPECT_TRUE(has_warning(*report, "your verified copies are on the same physical drive"));
  for (const auto& d : req.destinations) {
    for (const char* f : {"manifest.mhl", "checksums.csv", "offload-log.txt", ".offload-journal.tsv", ".card-id",
                          ".session", ".complete"})
      EXPECT_TRUE(fs::exists(proof(d) / f)) << f;
    EXPECT_EQ(read_file(proof(d) / ".complete"), "complete\n");
    EXPECT_TRUE(fs::is_directory(d / velk::test::preset_card_folder() / "PRIVATE/EMPTY"));
    expect_checksums_match_copies(d, 4);
    const std::string xsd = (velk::test::fixtures_dir() / "ascmhl/ASCMHL.xsd").string();
    // xmllint exits with 0 only when the manifest is well formed and valid against the schema, so
    // a missing tool or schema fails here too.
    EXPECT_EQ(velk::test::run_shell("xmllint --noout --schema '" + xsd + "' '" + (proof(d) / "manifest.mhl").string() +
                                    "' 2>/dev/null"),
              0);
    EXPECT_TRUE(partials_below(d).empty());
  }
  ASSERT_FALSE(log.reports.empty());
  EXPECT_EQ(log.reports.back().done_files, 4u);
  // The closing report names no file. The phases seen in these tests are 0 while copying, 1 while
  // verifying, 2 while checking an earlier copy and 3 while paused.
  EXPECT_EQ(log.reports.back().phase, 1);
  EXPECT_EQ(log.reports.back().current_file, "");

  // A second run copies nothing: every file is checked, and skipped.
  log.reports.clear();
  // The callback still feeds the same log, which is why the log was emptied first: the counts
  // below must come from this run alone.
  report = req.run();
  ASSERT_TRUE(report.ok()) << report.error().message;
  EXPECT_EQ(report->skipped, 4u);
  EXPECT_EQ(report->card_folder, velk::test::preset_card_folder());
  // `bytes` counts the card's files whether they were copied or skipped, so it stays at 428471
  // although nothing was written.
  EXPECT_EQ(report->bytes, 300000u + 14 + 123457 + 5000);
  std::size_t checking = 0;
  // Adds a bool, so each report in phase 2 counts one. Four files with a report before and a
  // report after give at least 4 + 4 = 8.
  for (const auto& p : log.reports) checking += p.phase == 2;
  EXPECT_GE(checking, 8u);  // before each re-hash and after each confirmed file

  // A card file touched 2 ms later, a corrupted copy and a deleted copy are copied again.
  const fs::path clip = req.card / "PRIVATE/M4ROOT/CLIP/C0002.MP4";
  // Size and content stay as they were, so the time is the one sign of the change. A comparison in
  // whole seconds could miss a step of 2 ms.
  fs::last_write_time(clip, fs::last_write_time(clip) + std::chrono::milliseconds(2));
  const fs::path copy1 = req.destinations[1] / velk::test::preset_card_folder() / "DCIM/100MSDCF/DSC00001.JPG";
  // The wrong bytes have the right length, 5000, so a check of the size alone would accept this
  // copy. Reading it back and hashing it is what finds it.
  write_file(copy1, std::string(5000, 'X'));
  // The missing copy is on the first destination and the corrupted one on the second. A file
  // counts as skipped only when it was confirmed on both, so 4 files less 3 leave 1.
  fs::remove(req.destinations[0] / velk::test::preset_card_folder() / "PRIVATE/M4ROOT/CLIP/C0001M01.XML");
  report = req.run();
  ASSERT_TRUE(report.ok()) << report.error().message;
  EXPECT_EQ(report->skipped, 1u);  // only C0001.MP4 was confirmed on both
  // Counts C0002.MP4 alone. A copy that is damaged or gone on a destination is no change of the
  // card.
  EXPECT_TRUE(has_warning(*report, "1 file had changed on the card since the last copy"));
  EXPECT_EQ(report->statuses, (std::vector<std::uint8_t>{1, 1}));
  EXPECT_EQ(read_file(copy1), std::string(5000, 'c'));
  // The list is complete again after a run that copied only some files: the row of the skipped one
  // must be kept next to those of the new copies.
  expect_checksums_match_copies(req.destinations[0], 4);
}

// A card of more folders than the run holds open at once, some inside
// others and each left and come back to: every file lands in its own folder
// on both destinations and is verified there.
TEST(OffloadRun, ACardOfManyFoldersLandsEveryFileInItsOwnFolder) {
  ScratchDir dir;
  RunRequest req;
  req.card = dir / "card";
  std::vector<fs::path> files;
  // 12 folders, 100MSDCF to 111MSDCF, with a SUB folder in each and three files apiece, make 36
  // files in 24 folders.
  for (int f = 0; f < 12; ++f) {
    const fs::path folder = fs::path("DCIM") / (std::to_string(100 + f) + "MSDCF");
    // SUB/B.JPG sorts between A.JPG and C.JPG, so a run in listing order leaves the folder for its
    // subfolder and comes back to it. Each file holds its own path as content, so a copy that
    // lands in another folder shows by what it contains.
    for (const fs::path& rel : {folder / "A.JPG", folder / "SUB" / "B.JPG", folder / "C.JPG"}) {
      write_file(req.card / rel, rel.string());
      files.push_back(rel);
    }
  }
  req.destinations = {dir / "d1", dir / "d2"};
  for (const auto& d : req.destinations) fs::create_directories(d);

  auto report = req.run();
  ASSERT_TRUE(report.ok()) << report.error().message;
  EXPECT_EQ(report->statuses, (std::vector<std::uint8_t>{1, 1}));
  ASSERT_EQ(report->files.size(), files.size());
  for (const auto& f : report->files) EXPECT_EQ(f.verified, (std::vector<bool>{true, true})) << f.path;
  for (const auto& d : req.destinations) {
    for (const auto& rel : files)
      EXPECT_EQ(read_file(d / velk::test::preset_card_folder() / rel), rel.string()) << rel;
    expect_checksums_match_copies(d, files.size());
  }
}

// Neither half is an error of the run: it ends ok and reports red. A caller has to look at
// `safety` and `statuses`, not just at whether the run succeeded.
TEST(OffloadRun, EmptyCardAndEveryDestinationFailingRateRed) {
  ScratchDir dir;
  RunRequest req;
  req.card = dir / "card";
  fs::create_directories(req.card);
  req.destinations = {dir / "d1"};
  fs::create_directories(req.destinations[0]);
  auto report = req.run();
  ASSERT_TRUE(report.ok()) << report.error().message;
  EXPECT_EQ(report->safety, 0);
  // With no files there is nothing that could fail, yet the status is 2 and no .complete is
  // written: an empty card must not pass for a verified one.
  EXPECT_EQ(report->statuses, (std::vector<std::uint8_t>{2}));
  EXPECT_FALSE(fs::exists(proof(req.destinations[0]) / ".complete"));

  // Every copy reads back wrong: nothing verified, and an older copy at the
  // final path (of a card file changed since) is left alone.
  write_file(req.card / "a.mov", std::string(10000, 'n'));
  const fs::path final_path = req.destinations[0] / velk::test::preset_card_folder() / "a.mov";
  // Stands in for a copy made before the card file changed. Its 14 bytes cannot be taken for the
  // 10000 now on the card, so the run has to make a new copy.
  write_file(final_path, "the older take");
  auto io = std::make_shared<FaultyFileIo>();
  velk::test::FileFault corrupt;
  corrupt.corrupt_at = 10;
  // The fault is set on the partial name, because a copy is written and read back under that name
  // and takes its final one only once verified. The older file at the final path is not touched by
  // the fault.
  io->set_fault(final_path.string() + ".velk-partial", corrupt);
  req.options.copy.file_io = io;
  report = req.run();
  ASSERT_TRUE(report.ok()) << report.error().message;
  EXPECT_EQ(report->safety, 0);
  EXPECT_EQ(report->statuses, (std::vector<std::uint8_t>{2}));
  EXPECT_TRUE(has_warning(*report, "None of the 1 files verified on d1: they"));
  // Had the new copy been moved into place before its read-back, the older take would now be lost
  // to a copy known to be bad.
  EXPECT_EQ(read_file(final_path), "the older take");
  EXPECT_TRUE(partials_below(req.destinations[0]).empty());
}

// One destination blocks on its first write while the other works on. The run must return by
// itself, with the block still in place, and give each destination its own result.
TEST(OffloadRun, ADestinationThatStallsIsLeftAndTheOtherVerifies) {
  ScratchDir dir;
  RunRequest req;
  req.card = dir / "card";
  velk::test::make_small_card(req.card);
  req.destinations = {dir / "d1", dir / "d2"};
  for (const auto& d : req.destinations) fs::create_directories(d);
  auto io = std::make_shared<FaultyFileIo>();
  velk::test::FileFault hang;
  hang.block_write_after = 0;
  // DCIM sorts before PRIVATE, so this is the first file of the card and d2 is given up before it
  // has a single finished copy.
  io->set_fault(req.destinations[1] / velk::test::preset_card_folder() / "DCIM/100MSDCF/DSC00001.JPG.velk-partial",
                hang);
  req.options.copy.file_io = io;
  req.options.copy.stall_limit = std::chrono::seconds(2);  // the healthy drive must never look stalled, even on a busy machine
  auto report = req.run();
  // Must come after the run has returned. Released earlier, the write would go on and d2 would not
  // count as hung; it is released here so that the blocked write can end.
  io->release();
  ASSERT_TRUE(report.ok()) << report.error().message;
  EXPECT_EQ(report->safety, 1);
  EXPECT_EQ(report->hung, (std::vector<bool>{false, true}));
  EXPECT_EQ(report->statuses, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_TRUE(has_warning(*report, "d2 stopped responding at DCIM/100MSDCF/DSC00001.JPG: nothing moved for 60 seconds, "
                                   "so Velk stopped using it for this card and carried on with the other destinations"));
  EXPECT_FALSE(fs::exists(proof(req.destinations[1]) / "manifest.mhl"));
  EXPECT_TRUE(fs::exists(proof(req.destinations[0]) / "manifest.mhl"));
  // The copies on d1 are verified and have their manifest, but .complete is withheld while another
  // destination of the run has failed. It therefore says more than that the copies beside it are
  // good.
  EXPECT_FALSE(fs::exists(proof(req.destinations[0]) / ".complete"));
}

// A stop is tried at two moments that end differently: while earlier copies are checked, when
// nothing is being written, and in the middle of a write, when partial copies have to be cleaned
// up. The message tells the two apart.
TEST(OffloadRun, StopsBetweenFilesAndDuringAFileLeaveNoPartialCopy) {
  ScratchDir dir;
  RunRequest req;
  req.card = dir / "card";
  velk::test::make_small_card(req.card);
  req.destinations = {dir / "d1", dir / "d2"};
  for (const auto& d : req.destinations) fs::create_directories(d);

  // Between files: a second run is stopped right after its second file was confirmed.
  ASSERT_TRUE(req.run().ok());
  std::atomic<bool> stop{false};
  req.progress = [&stop](const CardProgress& p) {
    // Both conditions are needed: two files done, and in the checking phase, which marks the
    // moment after the second file. The flag is set from inside the callback, so no timing is
    // involved.
    if (p.done_files == 2 && p.phase == 2) stop = true;
  };
  auto stopped = req.run(stop);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().kind, velk::ErrorKind::Interrupted);
  EXPECT_EQ(stopped.error().message, kStoppedBetweenFiles);
  for (const auto& d : req.destinations) EXPECT_TRUE(partials_below(d).empty());
  // A folder still claimed after the run would stay in this list. Claims made elsewhere may be
  // there too, so only keys that contain this test's own scratch path count.
  for (const auto& key : claimed_folder_keys()) EXPECT_EQ(key.find(velk::path_text(dir.path())), std::string::npos);

  // With the earlier copies in place the next run would just check them, and the fault on writing
  // the partial would not come into play.
  for (const auto& d : req.destinations) fs::remove_all(d / "Acme");
  // During a file: the second destination's writer hangs; the stop removes
  // the first one's partial at once and the hung one's later.
  auto io = std::make_shared<FaultyFileIo>();
  velk::test::FileFault hang;
  hang.block_write_after = 0;
  io->set_fault(req.destinations[1] / velk::test::preset_card_folder() / "PRIVATE/M4ROOT/CLIP/C0001.MP4.velk-partial",
                hang);
  req.options.copy.file_io = io;
  std::atomic<bool> stop2{false};
  req.progress = nullptr;
  // The stop is given only once a write is really blocked. Given after a fixed delay, it might
  // come before the copy began or after it ended, and the message would be the other one.
  std::thread stopper([&] {
    while (io->blocked_now() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop2 = true;
  });
  stopped = req.run(stop2);
  stopper.join();
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().kind, velk::ErrorKind::Interrupted);
  EXPECT_EQ(stopped.error().message, kStoppedInFlight);
  // Looked at before the release on purpose: the healthy destination must be tidy while the other
  // one still hangs.
  EXPECT_TRUE(partials_below(req.destinations[0]).empty());
  io->release();
  // The run has already returned, and the partial on d2 can go only after its blocked write comes
  // back. The removal is therefore polled, for up to 200 times 10 ms, or 2 seconds.
  for (int i = 0; i < 200 && !partials_below(req.destinations[1]).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(partials_below(req.destinations[1]).empty());
}

// The read of an earlier copy that a second run makes before it trusts it.
TEST(OffloadRun, TheCheckOfAnEarlierCopyShowsPauseAndResumeAtOnceAndStops) {
  ScratchDir dir;
  RunRequest req;
  req.card = dir / "card";
  velk::test::make_small_card(req.card);
  req.destinations = {dir / "d1"};
  fs::create_directories(dir / "d1");
  // Makes the earlier copy that the two runs below have to check.
  ASSERT_TRUE(req.run().ok());
  const std::string clip = "PRIVATE/M4ROOT/CLIP/C0001.MP4";
  // The final path, not the partial one: the fault is to hold the read of a finished copy.
  const fs::path copy = dir / "d1" / velk::test::preset_card_folder() / clip;
  velk::test::FileFault held;  // the drive holds the check's first read until released
  held.block_read_after = 0;

  // Paused and resumed while the read is held: "paused" shows, and
  // "checking" again as soon as the pause ends, not once the read does.
  auto io = std::make_shared<FaultyFileIo>();
  io->set_fault(copy, held);
  req.options.copy.file_io = io;
  ProgressLog log;
  req.progress = log.callback();
  // Finds the first report at or after `from` that has this phase and names the clip, and returns
  // its index so that a later search can start behind it. The lock is needed because the run adds
  // reports while the operator thread looks through them.
  const auto reported_after = [&](std::size_t from, std::uint8_t phase) -> std::optional<std::size_t> {
    std::lock_guard lock(log.mutex);
    for (std::size_t i = from; i < log.reports.size(); ++i)
      if (log.reports[i].phase == phase && log.reports[i].current_file == clip) return i;
    return std::nullopt;
  };
  bool paused_shown = false;
  bool resumed_shown = false;
  // The run blocks the main thread, so the pause has to come from another one. It waits until the
  // read is held before it pauses; the results are read after the join.
  std::thread operator_thread([&] {
    if (wait_until([&] { return io->blocked_now() > 0; })) {
      req.gate.pause();
      std::optional<std::size_t> paused;
      paused_shown = wait_until([&] { return (paused = reported_after(0, 3)).has_value(); });
      // Resumes even when the pause was not shown, since a gate left paused would keep the run
      // from ending.
      req.gate.resume();
      // The search starts behind the pause, because the clip was already reported as checking
      // before it. With phases 2, 3, 2 the pause is at index 1, and only the report at index 2
      // counts.
      if (paused_shown) resumed_shown = wait_until([&] { return reported_after(*paused + 1, 2).has_value(); });
    }
    // Comes after both waits, so the reports they saw were made while the read was still held. It
    // is also reached when a wait timed out, which lets the run finish and the test fail instead
    // of hang.
    io->release();
  });
  auto r = req.run();
  operator_thread.join();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(paused_shown);
  EXPECT_TRUE(resumed_shown);
  // A pause during the check spoils nothing: the four earlier copies are still accepted and none
  // is made again.
  EXPECT_EQ(r->skipped, 4u);

  // Stopped while the read is held: the run ends at once, the earlier copy
  // stays where it is and the claim goes.
  io = std::make_shared<FaultyFileIo>();
  io->set_fault(copy, held);
  req.options.copy.file_io = io;
  req.progress = nullptr;
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    // The result of the wait is not used. If the read is not held within 30 seconds the stop is
    // given all the same, so the run ends either way.
    wait_until([&] { return io->blocked_now() > 0; });
    stop = true;
  });
  auto stopped = req.run(stop);
  stopper.join();
  // Released only after the run has returned, which shows that the stop did not have to wait for
  // the held read.
  io->release();
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().kind, velk::ErrorKind::Interrupted);
  // A read was in progress, but no copy was being written, so this counts as a stop between files.
  EXPECT_EQ(stopped.error().message, kStoppedBetweenFiles);
  EXPECT_EQ(read_file(copy), read_file(req.card / clip));
  EXPECT_TRUE(partials_below(dir / "d1").empty());
  for (const auto& key : claimed_folder_keys()) EXPECT_EQ(key.find(velk::path_text(dir.path())), std::string::npos);
}

TEST(OffloadRun, CardFilesDatedBefore1970KeepTheirTimeInTheHashLists) {
  ScratchDir dir;
  RunRequest req;
  req.card = dir / "card";
  write_file(req.card / "old.mov", std::string(1000, 'o'));
  // 1969-07-20T20:17:40.5Z
  const struct timespec when[2] = {{-14182940, 500000000}, {-14182940, 500000000}};
  // The stamp lies 165 days before 1970, less 20:17:40 of that day: 14256000 - 73060 = 14182940
  // seconds. The nanoseconds count forward even below zero, so the half second adds to :40 and
  // gives :40.5. The two entries are the access and the modification time.
  ASSERT_EQ(::utimensat(AT_FDCWD, (req.card / "old.mov").c_str(), when, 0), 0);
  struct stat st {};
  ASSERT_EQ(::stat((req.card / "old.mov").c_str(), &st), 0);
  // A file system may alter a time it cannot store without reporting an error, so the stamp is
  // read back before anything is concluded from it.
  if (st.st_mtim.tv_sec != -14182940) GTEST_SKIP() << "the work disk does not keep times before 1970";
  req.destinations = {dir / "d1"};
  fs::create_directories(dir / "d1");
  auto r = req.run();
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_EQ(r->statuses, (std::vector<std::uint8_t>{1}));
  const std::string csv = read_file(proof(dir / "d1") / "checksums.csv");
  // The leading comma and the closing newline tie the match to the last two columns of a row. The
  // fraction is expected without trailing zeros, .5 and not .500.
  EXPECT_NE(csv.find(",1969-07-20T20:17:40.5Z,yes\n"), std::string::npos) << csv;
  const std::string mhl = read_file(proof(dir / "d1") / "manifest.mhl");
  EXPECT_NE(mhl.find(" lastmodificationdate=\"1969-07-20T20:17:40.5Z\">old.mov</path>"), std::string::npos) << mhl;
}

// Media only: the card's media and their sidecars filed flat, the rest left
// on the card, each copy recorded under its name on the card.
TEST(OffloadRun, AMediaOnlyRunFilesTheMediaFlatAndFindsThemAgain) {
  ScratchDir dir;
  RunRequest req;
  req.card = dir / "card";
  velk::test::make_small_card(req.card);
  // An index that belongs to no clip. It is the one file that has to stay behind, and gives the 1
  // in `left_on_card` below.
  write_file(req.card / "PRIVATE/M4ROOT/MEDIAPRO.XML", "<index/>");
  req.destinations = {dir / "d1"};
  fs::create_directories(dir / "d1");
  // The second argument asks for media only; the report confirms it in `media_only`.
  req.layout = velk::test::test_layout("A001", true);
  auto r = req.run();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->statuses, (std::vector<std::uint8_t>{1}));
  EXPECT_TRUE(r->media_only);
  EXPECT_EQ(r->clip_files, 4u);
  EXPECT_EQ(r->left_on_card, 1u);
  std::vector<std::string> paths;
  for (const auto& f : r->files) paths.push_back(f.path.string());
  // The report gives the flat names, but in the order of the paths on the card: DCIM comes before
  // PRIVATE, so the photo is ahead of the clips.
  EXPECT_EQ(paths, (std::vector<std::string>{"DSC00001.JPG", "C0001.MP4", "C0001M01.XML", "C0002.MP4"}));
  const fs::path folder = dir / "d1" / velk::test::preset_card_folder();
  EXPECT_EQ(read_file(folder / "C0002.MP4"), read_file(req.card / "PRIVATE/M4ROOT/CLIP/C0002.MP4"));
  EXPECT_FALSE(fs::exists(folder / "PRIVATE"));
  EXPECT_FALSE(fs::exists(folder / "MEDIAPRO.XML"));
  expect_checksums_match_copies(dir / "d1", 4);
  // Links the two names of a copy, first the path on the card, then the name in the destination
  // folder, with a tab between them. Once the folders are gone, this is what leads back to where a
  // file came from.
  EXPECT_NE(read_file(proof(dir / "d1") / "paths.tsv").find("PRIVATE/M4ROOT/CLIP/C0001.MP4\tC0001.MP4\n"),
            std::string::npos);
  EXPECT_NE(read_file(proof(dir / "d1") / ".session").find("contents=media\n"), std::string::npos);
  auto journal = offload_core::journal::Journal::load(proof(dir / "d1") / ".offload-journal.tsv");
  ASSERT_TRUE(journal.ok());
  // The journal is keyed by the path on the card, not by the flat name. The next run looks its
  // files up by what it finds on the card.
  EXPECT_TRUE(journal->get("PRIVATE/M4ROOT/CLIP/C0001.MP4").has_value());

  // The next media-only run of the card continues the folder and copies nothing.
  r = req.run();
  ASSERT_TRUE(r.ok()) << r.error().message;
  // The same folder is used again. Opening a new one would copy the card a second time.
  EXPECT_EQ(r->card_folder, velk::test::preset_card_folder());
  EXPECT_EQ(r->skipped, 4u);
  EXPECT_EQ(r->statuses, (std::vector<std::uint8_t>{1}));
}

// Every case here must fail as invalid input and leave d1 empty, so the checks have to be finished
// before the first folder or proof file is made.
TEST(OffloadRun, RefusesBadRequestsBeforeWritingAnything) {
  ScratchDir dir;
  const fs::path card = dir / "card";
  velk::test::make_small_card(card);
  fs::create_directories(dir / "d1");
  // A second name for the same folder. A comparison of the path texts would take the two for
  // different destinations.
  fs::create_directory_symlink(dir / "d1", dir / "d1link");
  struct Case {
    std::vector<fs::path> dests;
    offload_core::card::Layout layout;
    std::string message;
  };
  auto media = velk::test::test_layout("A001", true);
  // The folder `notes` serves below as a card that holds no media at all.
  write_file(dir / "notes/readme.txt", "x");
  const std::vector<Case> cases = {
      {{}, velk::test::test_layout(), "no destinations given"},
      {{card / "inside"}, velk::test::test_layout(),
       "destination '" + (card / "inside").string() + "' is the source card (or contains it / is inside it)"},
      {{dir.path()}, velk::test::test_layout(), "destination '" + dir.path().string() + "' is the source card"},
      {{dir / "d1", dir / "d1link"}, velk::test::test_layout(),
       "destination listed more than once: " + (dir / "d1link").string()},
      // The card itself is named even when a destination listed twice comes first.
      {{dir / "d1", dir / "d1link", card / "inside"}, velk::test::test_layout(),
       "destination '" + (card / "inside").string() + "' is the source card"},
      {{dir / "d1" / ".." / "d1"}, velk::test::test_layout(), "This folder path contains '..'"},
      {{dir / "d1"}, velk::test::test_layout(""), "card"},
  };
  for (const auto& c : cases) {
    RunRequest req;
    req.card = card;
    req.destinations = c.dests;
    req.layout = c.layout;
    auto r = req.run();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, velk::ErrorKind::InvalidInput);
    // The table holds only the telling part of each message, so a search is enough here. The
    // media-only cases further down compare the whole text.
    EXPECT_NE(r.error().message.find(c.message), std::string::npos) << r.error().message;
  }
  // Looked at once after the whole table, which is enough: no case in between clears the folder,
  // so anything that one of them wrote would still be here.
  EXPECT_TRUE(fs::is_empty(dir / "d1"));

  // Media only that leaves every file on the card has nothing to copy; on a
  // card that must keep its structure it is refused with the reason.
  write_file(dir / "red/A001_C001_001.R3D", "r3d");
  const std::vector<std::pair<fs::path, std::string>> media_cases = {
      {dir / "notes",
       "there is nothing new on this card to copy: every file this setting copies is already accounted for"},
      {dir / "red",
       "Media only is not available for this card: RED cards keep their structure, because the .RDC folder is the "
       "clip - found A001_C001_001.R3D"},
  };
  for (const auto& [media_card, message] : media_cases) {
    RunRequest req;
    req.card = media_card;
    req.destinations = {dir / "d1"};
    req.layout = media;
    auto r = req.run();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, velk::ErrorKind::InvalidInput);
    EXPECT_EQ(r.error().message, message);
  }
  EXPECT_TRUE(fs::is_empty(dir / "d1"));
}

TEST(OffloadRun, SkipSetLeavesFilesOutUnlessItCoversThemAll) {
  ScratchDir dir;
  RunRequest req;
  req.card = dir / "card";
  velk::test::make_small_card(req.card);
  req.destinations = {dir / "d1"};
  fs::create_directories(req.destinations[0]);
  // The entries are paths on the card, written in full. Two of the four files match, which leaves
  // two in the report.
  req.skip = {"DCIM/100MSDCF/DSC00001.JPG", "PRIVATE/M4ROOT/CLIP/C0001.MP4"};
  auto r = req.run();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->filtered, 2u);
  EXPECT_EQ(r->files.size(), 2u);
  // A set that covers the whole card is ignored rather than leaving nothing to copy: `filtered`
  // goes back to 0 and the report has the four files again.
  req.skip = {"DCIM/100MSDCF/DSC00001.JPG", "PRIVATE/M4ROOT/CLIP/C0001.MP4", "PRIVATE/M4ROOT/CLIP/C0001M01.XML",
              "PRIVATE/M4ROOT/CLIP/C0002.MP4"};
  r = req.run();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->filtered, 0u);
  EXPECT_EQ(r->files.size(), 4u);
}

TEST(OffloadRun, AnUnpluggedDriveMountRootIsNeverWrittenTo) {
  ScratchDir dir;
  // A plain folder under /mnt with nothing mounted on it, which is what remains of a mount point
  // when its drive is gone. The process id keeps test processes running side by side apart.
  const fs::path stale = "/mnt/velk-test-unplugged-" + std::to_string(::getpid());
  std::error_code ec;
  // Also skips when the folder was there before, because create_directories then returns false.
  // Otherwise the test would go on to delete a folder it had not made.
  if (!fs::create_directories(stale, ec) || ec) GTEST_SKIP() << "cannot make a folder under /mnt: " << ec.message();
  RunRequest req;
  req.card = dir / "card";
  velk::test::make_small_card(req.card);
  req.destinations = {stale, dir / "d1"};
  fs::create_directories(dir / "d1");
  auto r = req.run();
  // Noted before the folder is removed, and the folder is removed before the first ASSERT, which
  // would leave the test and the folder behind.
  const bool untouched = fs::is_empty(stale);
  fs::remove_all(stale);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(untouched);
  // 0, not 2: the destination was left out from the start, while the other one still gets its
  // copies.
  EXPECT_EQ(r->statuses, (std::vector<std::uint8_t>{0, 1}));
  EXPECT_TRUE(has_warning(*r, "is unavailable and was skipped (nothing copied to it): its drive is not plugged in"));
}

// Mounts a small file system of `type` under `where`; false when not allowed here.
bool mount_small(const std::string& type, const fs::path& where, const fs::path& image, std::string* why) {
  // On failure the reason goes into `why`, which must not be null, and callers skip the test with
  // it. `image` is used for vfat only, so a tmpfs caller may pass an empty path.
  fs::create_directories(where);
  if (type == "tmpfs") {
    if (::mount("tmpfs", where.c_str(), "tmpfs", 0, "size=16m") == 0) return true;
    *why = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    return false;
  }
  // The steps are chained with &&, so the first that fails decides the result. Creating the image
  // by its size alone keeps the 16 MiB from being written out.
  const std::string cmd = "truncate -s 16M '" + image.string() + "' && mkfs.vfat '" + image.string() +
                          "' >/dev/null 2>&1 && mount -o loop '" + image.string() + "' '" + where.string() +
                          "' 2>/dev/null";
  if (velk::test::run_shell(cmd) == 0) return true;
  *why = "cannot loop-mount a FAT image here";
  return false;
}

TEST(OffloadRun, ADestinationWithoutRoomForTheCardIsSkipped) {
  ScratchDir dir;
  const fs::path mnt = dir / "small";
  std::string why;
  if (!mount_small("tmpfs", mnt, {}, &why)) GTEST_SKIP() << why;
  RunRequest req;
  req.card = dir / "card";
  write_file(req.card / "C0001.MP4", std::string(20 * 1024 * 1024, 'c'));  // more than the 16 MiB drive
  req.destinations = {mnt, dir / "d1"};
  fs::create_directories(dir / "d1");
  auto r = req.run();
  // Must be read before the drive is detached. Afterwards the path leads to the bare mount point,
  // where the folder would be missing whatever the run had done.
  const bool untouched = !fs::exists(mnt / velk::test::preset_card_folder());
  ::umount2(mnt.c_str(), MNT_DETACH);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->statuses, (std::vector<std::uint8_t>{0, 1}));
  // 20 * 1024 * 1024 = 20971520. The text is cut off after the comma because what follows is not
  // fixed by the test.
  EXPECT_TRUE(has_warning(*r, "destination '" + mnt.string() + "' was skipped: not enough space (needs 20971520 bytes, "));
  EXPECT_TRUE(untouched);
}

TEST(OffloadRun, ThreeFoldersOfOneDiskAndACardWithoutSerial) {
  ScratchDir dir;
  RunRequest req;
  req.card = dir / "card";
  velk::test::make_small_card(req.card);
  req.destinations = {dir / "d1", dir / "d2", dir / "d3"};
  for (const auto& d : req.destinations) fs::create_directories(d);
  // Answers with no serial for whatever path it is asked about.
  req.options.card_serial = [](const fs::path&) { return std::optional<std::uint64_t>(); };
  auto r = req.run();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->statuses, (std::vector<std::uint8_t>{1, 1, 1}));
  EXPECT_EQ(r->safety, 1);
  std::vector<std::string> same_drive;
  for (const auto& w : r->warnings)
    if (w.find("are on the same drive") != std::string::npos) same_drive.push_back(w);
  const std::string tail =
      "' are on the same drive - not true redundancy, so the copies there count as one drive toward a safe-to-format "
      "result";
  // Each later folder is paired with the first one of the same drive, so three folders give two
  // warnings. A warning for d2 and d3 would add nothing, and the exact comparison fails if one
  // appears.
  EXPECT_EQ(same_drive, (std::vector<std::string>{
                            "destinations '" + (dir / "d1").string() + "' and '" + (dir / "d2").string() + tail,
                            "destinations '" + (dir / "d1").string() + "' and '" + (dir / "d3").string() + tail}));
  // Who the card is cannot be recorded; the copies and their proof are made all the same.
  for (const auto& d : req.destinations) {
    // Without a serial there is nothing to recognise the card by, so both files that would do so
    // are left out, while .complete depends on the copies alone and is written.
    EXPECT_FALSE(fs::exists(proof(d) / ".card-id"));
    EXPECT_FALSE(fs::exists(proof(d) / ".session"));
    EXPECT_TRUE(fs::exists(proof(d) / ".complete"));
  }
}

// Said before the run, the warning must hold whatever the run ends as: here
// nothing verifies, and the card is red, not amber.
TEST(OffloadRun, TheSameDriveWarningNamesNoResultTheRunDidNotGive) {
  ScratchDir dir;
  RunRequest req;
  req.card = dir / "card";
  // An empty card is the simplest way to a run in which nothing verifies, with two destinations
  // that are otherwise fine.
  fs::create_directories(req.card);
  req.destinations = {dir / "d1", dir / "d2"};
  for (const auto& d : req.destinations) fs::create_directories(d);
  auto r = req.run();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->safety, 0);
  std::vector<std::string> same_drive;
  for (const auto& w : r->warnings)
    if (w.find("are on the same drive") != std::string::npos) same_drive.push_back(w);
  // Has to be an ASSERT, as the next lines read the first element.
  ASSERT_EQ(same_drive.size(), 1u);
  EXPECT_EQ(same_drive[0].find("amber"), std::string::npos) << same_drive[0];
  EXPECT_EQ(same_drive[0].find("green"), std::string::npos) << same_drive[0];
}

TEST(OffloadRun, ACopyInMemoryIsVerifiedButNeverASecondDrive) {
  ScratchDir dir;
  const fs::path mnt = dir / "tmpfs";
  std::string why;
  if (!mount_small("tmpfs", mnt, {}, &why)) GTEST_SKIP() << why;
  RunRequest req;
  req.card = dir / "card";
  velk::test::make_small_card(req.card);
  req.destinations = {dir / "d1", mnt};
  fs::create_directories(dir / "d1");
  auto r = req.run();
  ::umount2(mnt.c_str(), MNT_DETACH);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->statuses, (std::vector<std::uint8_t>{1, 1}));
  // Two verified copies on two file systems would look like two drives. The one in memory is not
  // counted as such, so the card stays amber.
  EXPECT_EQ(r->safety, 1);
  EXPECT_TRUE(has_warning(*r, "the copy on '" + mnt.string() + "' is kept in memory and is lost at shutdown"));
  // The rating must be explained by the memory warning alone. A message about the same drive would
  // be false here, because d1 and the tmpfs are not on one.
  EXPECT_FALSE(has_warning(*r, "same"));
}

TEST(OffloadRun, NamesDifferingOnlyInCaseAreNotVerifiedOnACaseBlindDrive) {
  ScratchDir dir;
  const fs::path mnt = dir / "fat";
  std::string why;
  if (!mount_small("vfat", mnt, dir / "fat.img", &why)) GTEST_SKIP() << why;
  RunRequest req;
  req.card = dir / "card";
  // Both names lead to one file on the vfat drive. The sizes and contents differ, so whichever is
  // written last, that file can match one of the two at most.
  write_file(req.card / "clip.mov", std::string(1000, 'l'));
  write_file(req.card / "CLIP.MOV", std::string(2000, 'U'));
  write_file(req.card / "other.mov", std::string(3000, 'o'));
  req.destinations = {mnt, dir / "d1"};
  fs::create_directories(dir / "d1");
  auto r = req.run();
  // Done before the first ASSERT, so that a failed run does not leave the drive mounted inside the
  // scratch folder.
  velk::test::run_shell("umount '" + mnt.string() + "'");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->statuses, (std::vector<std::uint8_t>{2, 1}));
  EXPECT_EQ(r->safety, 1);
  EXPECT_TRUE(has_warning(*r, "'CLIP.MOV' and 'clip.mov' differ only in letter case"));
  // Index 0 is the vfat drive. Neither of the two clashing names may count there, not even the one
  // whose bytes are in the file, while the unrelated file still verifies.
  for (const auto& f : r->files) EXPECT_EQ(f.verified_on(0), f.path == "other.mov") << f.path;
}

TEST(OffloadRun, NamesDifferingOnlyInCaseOnAFoldingDriveWithoutStableFileNumbers) {
  // A drive that folds letter case and numbers each name looked up on its
  // own (as FUSE file systems may): "case.JPG" replaces "Case.JPG", yet the
  // two names show two inode numbers. What the drive lists decides.
  ScratchDir dir;
  fs::create_directories(dir / "folding-drive");
  velk::test::CaseFoldingFuse folding(dir / "folding-drive", dir / ("folding-" + std::to_string(::getpid())));
  if (!folding.skip_reason().empty()) GTEST_SKIP() << folding.skip_reason();
  RunRequest req;
  req.card = dir / "card";
  write_file(req.card / "Case.JPG", std::string(1000, 'U'));
  write_file(req.card / "case.JPG", std::string(2000, 'l'));
  write_file(req.card / "other.JPG", std::string(3000, 'o'));
  req.destinations = {folding.path(), dir / "d1"};
  fs::create_directories(dir / "d1");
  auto r = req.run();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->statuses, (std::vector<std::uint8_t>{2, 1}));
  EXPECT_EQ(r->safety, 1);
  EXPECT_TRUE(has_warning(*r, "'Case.JPG' and 'case.JPG' differ only in letter case, but '" +
                                  folding.path().string() + "' does not tell letter case apart"));
  for (const auto& f : r->files) EXPECT_EQ(f.verified_on(0), f.path == "other.JPG") << f.path;
  // Looks into the folder behind the mount instead of through it. Asked through the mount, which
  // folds letter case, both names would seem to exist.
  const fs::path held = dir / "folding-drive" / velk::test::preset_card_folder();
  EXPECT_TRUE(fs::exists(held / "Case.JPG"));
  // The second name got no entry of its own: its copy went to the one already listed as Case.JPG.
  EXPECT_FALSE(fs::exists(held / "case.JPG"));
  EXPECT_FALSE(fs::exists(proof_folder(held) / ".complete"));
}

TEST(OffloadRun, TwoCardFilesLandingOnOneDestinationFileAreNotVerifiedThere) {
  // A case-blind drive puts "A/x.mov" and "a/x.mov" in one file; here the
  // folder "A" shown again at "a" on the destination (a bind mount, which
  // stays on the drive, unlike a link, which the run does not follow) does
  // the same to the two names.
  ScratchDir dir;
  RunRequest req;
  req.card = dir / "card";
  write_file(req.card / "A/x.mov", std::string(1000, 'u'));
  write_file(req.card / "a/x.mov", std::string(2000, 'l'));
  write_file(req.card / "b.mov", std::string(3000, 'o'));
  req.destinations = {dir / "d1", dir / "d2"};
  const fs::path folder = dir / "d1" / velk::test::preset_card_folder();
  fs::create_directories(folder / "A");
  fs::create_directories(folder / "a");
  if (::mount((folder / "A").c_str(), (folder / "a").c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "cannot bind-mount a folder here: " << std::strerror(errno);
  // The destructor undoes the mount on each way out of the test, a failed ASSERT included. Being
  // declared after `dir`, it runs before the scratch folder is cleaned up, which must not happen
  // with the mount still in place.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{folder / "a"};
  // The card folder had to exist before the run to carry the mount, so it is also given the file
  // in which a run records the card it belongs to.
  write_file(proof_folder(folder) / ".card-id", "424242");
  fs::create_directories(dir / "d2");
  auto r = req.run();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->statuses, (std::vector<std::uint8_t>{2, 1}));
  EXPECT_EQ(r->safety, 1);
  // The names compared are whole paths below the card: the two files are both called x.mov, and it
  // is their folders that differ in case.
  EXPECT_TRUE(has_warning(*r, "'A/x.mov' and 'a/x.mov' differ only in letter case, but '" +
                                  (dir / "d1").string() + "' does not tell letter case apart"));
  // The clash is confined to the two files that share a place. b.mov, in the same card folder, is
  // verified as usual.
  for (const auto& f : r->files) EXPECT_EQ(f.verified_on(0), f.path == "b.mov") << f.path;
  EXPECT_FALSE(fs::exists(proof_folder(folder) / ".complete"));
}

TEST(OffloadRun, ARunKilledMidFileFinishesOnTheNextRun) {
  ScratchDir dir;
  RunRequest req;
  req.card = dir / "card";
  write_file(req.card / "a.bin", std::string(4096, 'a'));
  // Large enough for progress to be reported while the file is under way, so that the kill can
  // land in its middle.
  write_file(req.card / "b.bin", std::string(40 * 1024 * 1024, 'b'));
  write_file(req.card / "c.bin", std::string(4096, 'c'));
  req.destinations = {dir / "d1"};
  fs::create_directories(dir / "d1");

  const bool signalled = velk::test::run_killed_when(req, [](RunRequest& child, int fd) {
    child.progress = [fd](const CardProgress& p) {
      // a.bin accounts for the first 4096 bytes, so a higher total means that bytes of b.bin have
      // been counted. One byte on the pipe then tells the parent that the moment to kill has come.
      if (p.current_file == "b.bin" && p.done_bytes > 4096) {
        (void)!::write(fd, "x", 1);
        ::sleep(30);  // held mid-file until killed
      }
    };
  });
  ASSERT_TRUE(signalled);
  // A killed process gets no chance to tidy up, so the partial of b.bin must still be there.
  // Without it the next run would have nothing to clear and the warning below could not be tested.
  EXPECT_FALSE(partials_below(dir / "d1").empty());

  auto r = req.run();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->statuses, (std::vector<std::uint8_t>{1}));
  EXPECT_EQ(r->skipped, 1u);  // a.bin was in the journal
  // The one cleared copy is that of b.bin: a.bin was already finished, and c.bin had not been
  // started.
  EXPECT_TRUE(has_warning(*r, "cleared 1 unfinished copy left on"));
  EXPECT_TRUE(partials_below(dir / "d1").empty());
}

}  // namespace
