/*
 * Tests the check of a finished copy against its manifest: the list is parsed first, then each
 * listed file is read and hashed, and it ends up matched, mismatched or unreadable. Most tests lay
 * out a small copy, then damage the files, the list or the reads themselves and compare the report
 * and the progress calls. Trouble with one file is recorded in the report and the check goes on,
 * while a damaged list or a stop request fails the whole check. Without a given root, files are
 * looked up two levels above the manifest.
 */
#include "engine/reverify/archive_check.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "common/hash.h"
#include "engine/mhl/hash_lists.h"
#include "engine/reverify/manifest_entries.h"
#include "tests/support/faulty_file_io.h"
#include "tests/support/scratch.h"

namespace offload_core::reverify {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velk::test::ScratchDir;
using velk::test::write_file;

using Call = std::tuple<std::uint64_t, std::uint64_t, std::string>;

// A card folder with its files and a manifest listing them, as a run leaves it.
fs::path lay_out_copy(const fs::path& card_folder, const std::vector<std::pair<std::string, std::string>>& files) {
  // Reports keep the order of the files passed in, and later tests count on the check visiting
  // them in that order.
  std::vector<records::FileReport> reports;
  for (const auto& [name, bytes] : files) {
    write_file(card_folder / name, bytes);
    records::FileReport report;
    report.path = name;
    report.bytes = bytes.size();
    // The hash comes from the bytes in memory, not from the file just written.
    report.hash = velk::xxh3_128(bytes.data(), bytes.size());
    reports.push_back(report);
  }
  // The manifest lies one folder below the card folder, which is what makes "two levels up" from
  // the manifest file lead back to the card folder.
  const fs::path manifest = card_folder / "_verification" / mhl::kManifestFileName;
  fs::create_directories(manifest.parent_path());
  // EXPECT is used because an ASSERT cannot return from a function that has a return value.
  EXPECT_TRUE(mhl::write_mhl(manifest, reports, {}).ok());
  return manifest;
}

// Keeps every progress call in order, so that a test can compare the whole sequence.
struct Recorder {
  std::vector<Call> calls;
  // The returned function holds a pointer to this recorder, so the recorder must outlive the check
  // it is passed to.
  ArchiveProgress callback() {
    return [this](std::uint64_t done, std::uint64_t total, const std::string& file) {
      calls.emplace_back(done, total, file);
    };
  }
};

// Shortens the waiting times so that tests with a hanging read end soon; a test can pass its own
// file access layer to inject faults.
offload::CopyOptions fast_options(std::shared_ptr<velk::platform::FileIo> io = velk::platform::real_file_io()) {
  offload::CopyOptions options;
  options.file_io = std::move(io);
  options.stall_limit = 2s;  // room for a busy machine: healthy reads must never look stalled
  options.poll_interval = 5ms;
  return options;
}

TEST(ArchiveCheck, MatchedChangedAndDeletedFilesWithProgress) {
  ScratchDir copy;
  const fs::path manifest =
      lay_out_copy(copy.path(), {{"CLIP/A001.MOV", "first clip"}, {"CLIP/R&D <1>.MOV", "second clip"},
                                 {"CLIP/A003.MOV", "third clip"}});
  std::atomic<bool> stop{false};
  Recorder all;
  auto report = verify_against_mhl_progress(manifest, std::nullopt, all.callback(), stop);
  ASSERT_TRUE(report.ok()) << report.error().text();
  EXPECT_EQ(report->matched, 3u);
  EXPECT_EQ(report->total, 3u);
  EXPECT_TRUE(report->mismatched.empty());
  EXPECT_TRUE(report->unreadable.empty());
  // One call comes before each file with the number already done, and a last one with an empty
  // name closes the run, so three files give four calls.
  EXPECT_EQ(all.calls, (std::vector<Call>{{0, 3, "CLIP/A001.MOV"}, {1, 3, "CLIP/R&D <1>.MOV"},
                                          {2, 3, "CLIP/A003.MOV"}, {3, 3, ""}}));

  write_file(copy / "CLIP/R&D <1>.MOV", "second clip!");  // one byte more
  // With the size unchanged, only comparing the hash can reveal this edit.
  write_file(copy / "CLIP/A001.MOV", "First clip");       // one byte flipped, same size
  fs::remove(copy / "CLIP/A003.MOV");
  Recorder changed;
  report = verify_against_mhl_progress(manifest, std::nullopt, changed.callback(), stop);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->matched, 0u);
  // The names come in manifest order, not in the order in which the files were changed above.
  EXPECT_EQ(report->mismatched, (std::vector<std::string>{"CLIP/A001.MOV", "CLIP/R&D <1>.MOV"}));
  EXPECT_EQ(report->unreadable, (std::vector<std::string>{"CLIP/A003.MOV"}));
  // A missing file still moves the progress on, so there are again three calls and the closing
  // one.
  EXPECT_EQ(changed.calls.size(), 4u);
}

TEST(ArchiveCheck, RootGivenOrTwoLevelsUp) {
  ScratchDir copy, moved;
  const fs::path manifest = lay_out_copy(copy.path(), {{"a.mov", "aaa"}});
  // The file is moved away from the copy, so it can only match if the given root is used instead
  // of the folder above the manifest.
  fs::rename(copy / "a.mov", moved / "a.mov");
  std::atomic<bool> stop{false};
  auto report = verify_against_mhl_progress(manifest, moved.path(), [](auto, auto, const auto&) {}, stop);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->matched, 1u);
}

TEST(ManifestEntries, ReadingRules) {
  const std::string head = "<hashlist><hashes>";
  const std::string tail = "</hashes></hashlist>\n";
  const std::string ok_hash = "0123456789abcdef0123456789ABCDEF";
  struct Case {
    const char* what;
    std::string text;
    // False when the closing tag is missing or when an entry has no hash element, even if the list
    // is closed properly.
    bool complete;
    std::vector<std::string> names;
    std::vector<bool> hash_read;
  };
  // Escapes must be undone once only: "a&amp;lt;b" becomes "a&lt;b", and undoing the ampersand
  // before the others would wrongly turn it into "a<b". For hashes, 32 hexadecimal digits fill 128
  // bits, so "00" in front is harmless while "1" in front needs a 129th bit and is rejected.
  const Case cases[] = {
      {"no entries", head + tail, true, {}, {}},
      {"escapes undone in order", head + "<hash><path size=\"1\">a&amp;lt;b &amp; &quot;c&quot; &apos;d&apos; "
                                         "&lt;e&gt;</path><xxh128>" + ok_hash + "</xxh128></hash>" + tail,
       true, {"a&lt;b & \"c\" 'd' <e>"}, {true}},
      {"line breaks the run writes as references", head + "<path>car&#13;riage&#10;&#9;&amp;#13;</path><xxh128>" +
                                                        ok_hash + "</xxh128>" + tail,
       true, {"car\rriage\n\t&#13;"}, {true}},
      {"short element, blanks and sign", head + "<path>x</path><xxh3 a=\"b\">\n +" + ok_hash + " </xxh3>" + tail,
       true, {"x"}, {true}},
      {"leading zeros beyond 32 digits", head + "<path>x</path><xxh128>00" + ok_hash + "</xxh128>" + tail, true,
       {"x"}, {true}},
      {"hash text not hexadecimal, empty, a bare sign, above 128 bits",
       head + "<path>a</path><xxh128>0123456789abcdefg</xxh128><path>b</path><xxh128> </xxh128>"
              "<path>c</path><xxh128>+</xxh128><path>d</path><xxh128>1" + ok_hash + "</xxh128>" + tail,
       true, {"a", "b", "c", "d"}, {false, false, false, false}},
      {"cut short after an entry", head + "<path>x</path><xxh128>" + ok_hash + "</xxh128></hash>", false, {"x"},
       {true}},
      {"cut short inside an entry", head + "<path>x</path><xxh128>" + ok_hash, false, {}, {}},
      {"entry without a hash element", head + "<path>x</path><md5>00</md5>" + tail, false, {}, {}},
      {"no closing tag at all", "<hashlist>", false, {}, {}},
  };
  for (const auto& c : cases) {
    const ManifestEntries parsed = parse_manifest(c.text);
    EXPECT_EQ(parsed.complete, c.complete) << c.what;
    std::vector<std::string> names;
    std::vector<bool> hash_read;
    for (const auto& e : parsed.entries) {
      names.push_back(e.name);
      // An entry whose hash cannot be read is kept with an empty hash, so that the file still
      // counts in the total.
      hash_read.push_back(e.hash.has_value());
    }
    EXPECT_EQ(names, c.names) << c.what;
    EXPECT_EQ(hash_read, c.hash_read) << c.what;
  }
  // A leading plus sign is accepted and does not change the value.
  EXPECT_EQ(parse_hash_value("+" + ok_hash), velk::parse_hash_text(ok_hash));
}

TEST(ArchiveCheck, DamagedListsAreReportedNotPassed) {
  ScratchDir copy;
  const fs::path manifest = lay_out_copy(copy.path(), {{"a.mov", "aaa"}, {"b.mov", "bbb"}});
  const std::string whole = velk::test::read_file(manifest);
  std::atomic<bool> stop{false};

  // Cut off after the first entry: the second file would go unchecked.
  write_file(manifest, whole.substr(0, whole.find("</hash>") + 7));
  // The list is judged before any file is touched, so a cut list must produce no progress call at
  // all.
  Recorder cut;
  auto report = verify_against_mhl_progress(manifest, std::nullopt, cut.callback(), stop);
  ASSERT_FALSE(report.ok());
  EXPECT_NE(report.error().text().find("archive check incomplete"), std::string::npos);
  EXPECT_TRUE(cut.calls.empty());

  // An unreadable hash is an unreadable file, not one less to check.
  std::string damaged = whole;
  // Finds the first hash element, then the end of its opening tag, and overwrites the first digit
  // after it. For a bare "<xxh128>" at position p, the ">" is at offset 7, so the "z" lands at p +
  // 8. A "z" is not hexadecimal, so the hash of a.mov becomes unreadable.
  damaged.replace(damaged.find("<xxh128") + damaged.substr(damaged.find("<xxh128")).find('>') + 1, 1, "z");
  write_file(manifest, damaged);
  report = verify_against_mhl_progress(manifest, std::nullopt, [](auto, auto, const auto&) {}, stop);
  ASSERT_TRUE(report.ok());
  // The total stays at two: the damaged entry moves to unreadable instead of vanishing from the
  // count.
  EXPECT_EQ(report->total, 2u);
  EXPECT_EQ(report->matched, 1u);
  EXPECT_EQ(report->unreadable, (std::vector<std::string>{"a.mov"}));

  // No entries but a whole list: nothing to check, one final call.
  write_file(manifest, "<hashlist version=\"2.0\"></hashlist>\n");
  Recorder empty;
  report = verify_against_mhl_progress(manifest, std::nullopt, empty.callback(), stop);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->total, 0u);
  EXPECT_EQ(empty.calls, (std::vector<Call>{{0, 0, ""}}));

  fs::remove(manifest);
  report = verify_against_mhl_progress(manifest, std::nullopt, empty.callback(), stop);
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().kind, velk::ErrorKind::Io);
  // This text is neither valid UTF-8 nor a closed list, and the outcome must be an error, not a
  // report with nothing to check.
  write_file(manifest, "<path>\xFF</path>");
  EXPECT_FALSE(verify_against_mhl_progress(manifest, std::nullopt, empty.callback(), stop).ok());
}

TEST(ArchiveCheck, NamesThatLeadOutsideTheCopyOrToNoFileAreNotRead) {
  ScratchDir base;
  const fs::path copy = base / "copy";
  const std::string secret = "outside bytes";
  write_file(base / "outside.mov", secret);
  // Every entry below carries this same correct hash, so a file that was read through a forbidden
  // path would show up as matched.
  const std::string hash = velk::hash_text(velk::xxh3_128(secret.data(), secret.size()));
  fs::create_directories(copy / "_verification");
  // This link points to the parent of the copy, so "up/outside.mov" looks like a path inside the
  // copy but leads out of it.
  fs::create_directory_symlink(base.path(), copy / "up");
  fs::create_symlink(base / "outside.mov", copy / "link.mov");
  write_file(copy / "inside.mov", secret);
  fs::create_symlink(copy / "inside.mov", copy / "inner-link.mov");
  // Nobody writes to the pipe, so opening it like a normal file could block the check.
  ASSERT_EQ(::mkfifo((copy / "pipe.mov").c_str(), 0600), 0);
  fs::create_directory(copy / "folder.mov");
  std::string text = "<hashlist><hashes>";
  // The names cover a parent step, an absolute path, links leading out, things that are not
  // regular files, an empty name and a ".." in the middle. The last two names are the only ones
  // that may be read.
  for (const std::string& name : std::vector<std::string>{"../outside.mov", (base / "outside.mov").string(), "up/outside.mov", "link.mov",
                                 "pipe.mov", "folder.mov", "", "CLIP/../inside.mov", "inside.mov",
                                 "inner-link.mov"})
    text += "<hash><path>" + name + "</path><xxh128>" + hash + "</xxh128></hash>";
  text += "</hashes></hashlist>";
  write_file(copy / "_verification/manifest.mhl", text);

  std::atomic<bool> stop{false};
  auto report =
      verify_against_mhl_progress(copy / "_verification/manifest.mhl", std::nullopt, [](auto, auto, const auto&) {},
                                  stop, fast_options());
  ASSERT_TRUE(report.ok()) << report.error().text();
  EXPECT_EQ(report->total, 10u);
  EXPECT_EQ(report->matched, 2u);  // inside.mov and the link that stays inside the copy
  // The other eight are listed as unreadable and not dropped, so 2 + 8 accounts for all ten
  // entries.
  EXPECT_EQ(report->unreadable.size(), 8u);
  EXPECT_TRUE(report->mismatched.empty());
}

TEST(ArchiveCheck, AStopDuringTheSecondFileEndsBeforeTheThird) {
  ScratchDir dir;
  // Faults are registered by path, so the folder is resolved first; a symbolic link in the
  // temporary folder's path could otherwise keep a fault from matching.
  const fs::path copy = fs::canonical(dir.path());
  const fs::path manifest = lay_out_copy(copy, {{"1.mov", "one"}, {"2.mov", "two"}, {"3.mov", "three"}});
  auto io = std::make_shared<velk::test::FaultyFileIo>();
  std::atomic<bool> stop{false};
  velk::test::FileFault hang_and_stop;
  hang_and_stop.block_read_after = 0;
  // The stop is raised while the second file is being opened, so the first is already finished and
  // the third has not begun.
  hang_and_stop.after_open_uncached = [&stop](const fs::path&) { stop = true; };
  io->set_fault(copy / "2.mov", hang_and_stop);
  std::atomic<bool> third_opened{false};
  velk::test::FileFault watch;
  watch.after_open_uncached = [&third_opened](const fs::path&) { third_opened = true; };
  io->set_fault(copy / "3.mov", watch);

  auto options = fast_options(io);
  options.stall_limit = 10s;  // the stop, not a stall, must end it
  Recorder progress;
  auto report = verify_against_mhl_progress(manifest, std::nullopt, progress.callback(), stop, options);
  // Blocked reads are let go before the first ASSERT, since a failing one would leave the test and
  // skip this call.
  io->release();
  ASSERT_FALSE(report.ok());
  // A stop is an error of its own kind, so a caller can tell it from a damaged list or a failed
  // read.
  EXPECT_TRUE(report.error().is_stop());
  EXPECT_EQ(report.error().text(), kArchiveCheckStopped);
  EXPECT_FALSE(third_opened);
  // Only the calls before the first and second file were made; a stopped run gives no closing
  // call.
  EXPECT_EQ(progress.calls.size(), 2u);
}

TEST(ArchiveCheck, ADriveThatStopsAnsweringCountsTheFileUnreadable) {
  ScratchDir dir;
  const fs::path copy = fs::canonical(dir.path());
  const fs::path manifest = lay_out_copy(copy, {{"1.mov", "one"}, {"2.mov", "two"}});
  auto io = std::make_shared<velk::test::FaultyFileIo>();
  velk::test::FileFault hang;
  hang.block_read_after = 0;
  io->set_fault(copy / "1.mov", hang);
  std::atomic<bool> stop{false};
  // The read of the first file is given up once the stall limit of two seconds has passed, and the
  // check goes on with the second file.
  auto report = verify_against_mhl_progress(manifest, std::nullopt, [](auto, auto, const auto&) {}, stop,
                                            fast_options(io));
  io->release();
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->unreadable, (std::vector<std::string>{"1.mov"}));
  EXPECT_EQ(report->matched, 1u);
}

}  // namespace
}  // namespace offload_core::reverify
