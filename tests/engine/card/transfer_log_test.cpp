/*
 * Checks the text a run leaves behind for people to read. classify_fault turns a raw failure
 * message into a phrase and a likely cause, taking the first row that matches. transfer_log_text
 * builds the log for one destination from the layout, the file reports, an optional clip plan and
 * the warnings, with one line per file however odd its name.
 */
#include "engine/card/transfer_log.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/card/fault_wording.h"

namespace offload_core::card {
namespace {

// Several messages match more than one row, so the order of the rows matters. "verify mismatch and
// write failed" must read as cut short, and "rename failed: File name too long" as a name problem,
// not a rename problem. Matching heeds case: "Write Failed" falls through to the default.
TEST(ClassifyFault, FirstMatchingRowWins) {
  struct Case {
    std::string failure;
    std::string_view what;
  } cases[] = {
      {"write failed: No space left on device", "were cut short"},
      {"write failed: writer thread ended", "were cut short"},
      {"short read", "were cut short"},
      {"verify mismatch and write failed", "were cut short"},
      {"verify mismatch", "did not match the card"},
      {"verify read failed: Input/output error", "could not be read back"},
      {"rename failed: Permission denied", "could not be given their names"},
      {"open failed: Permission denied", "did not verify"},
      {"open failed: File name too long", "could not be made (name too long)"},
      {"rename failed: File name too long", "could not be made (name too long)"},
      {"changed on the card while it was copied", "changed on the card while they were copied"},
      {"a folder on the way is a link or another drive: 'DCIM' is a link to another place, not a folder",
       "were not written (a link or another drive stood where a folder goes)"},
      {"Write Failed", "did not verify"},
      {"", "did not verify"},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_fault(c.failure).what, c.what) << c.failure;
  EXPECT_EQ(classify_fault(""), kDidNotVerify);
  EXPECT_EQ(classify_fault("verify mismatch").why,
            "some bytes changed in transit or on the drive, usually a worn cable or card reader");
}

// Leaves the label to the caller, because an empty one drops the whole "Label:" line from the log.
Layout layout_with_label(std::string label) {
  Layout l;
  l.client = "C";
  l.project = "P";
  l.date = "2024-05-06";
  l.camera = "A";
  l.card = "A001";
  l.label = std::move(label);
  return l;
}

TEST(TransferLog, OptionalLinesAndWideSizes) {
  // The second file has no verified flag at all, which counts as not verified, so its row reads
  // FAILED.
  std::vector<FileReport> files = {{1, std::nullopt, 512, "DCIM\\A.JPG", {true}},
                                   {2, std::nullopt, 123456789012345678ULL, "B.MOV", {}}};
  // A null plan means the full card structure was copied.
  const std::string text = transfer_log_text(layout_with_label(""), "/d/C", files, 0, 2, nullptr, {});
  EXPECT_EQ(text.find("Label:"), std::string::npos);
  EXPECT_NE(text.find("full card structure - every file copied as it is on the card\nCopied to: /d/C\n\n"),
            std::string::npos);
  EXPECT_NE(text.find("\n  VERIFIED             512  DCIM\\A.JPG\n"), std::string::npos);
  // Sizes are padded on the left to line up; one with 18 digits outgrows the padding and must be
  // printed whole, not cut.
  EXPECT_NE(text.find("\n  FAILED    123456789012345678  B.MOV\n"), std::string::npos);
  // The same two files give GREEN here, with 2 as the fifth argument, and RED below, with 0.
  EXPECT_NE(text.find("Files: 2 (1 verified on this destination)\nOverall: GREEN: verified - safe to format\n"),
            std::string::npos);

  clips::ClipPlan plan;
  plan.media_only = true;
  plan.media = 1;
  plan.placed = 2;
  const std::string media = transfer_log_text(layout_with_label("A"), "/d/C", files, 0, 0, &plan, {"w"});
  EXPECT_NE(media.find("Label:    A\nLayout:   "), std::string::npos);
  // The log repeats the plan's own decision line, so the two texts cannot drift apart. Warnings
  // follow it, one "Decision:" line each.
  EXPECT_NE(media.find("Contents: " + clips::decision_line(plan) + "\nDecision: w\nCopied to: "), std::string::npos);
  EXPECT_NE(media.find("Overall: RED: no verified copy\n"), std::string::npos);
}

TEST(TransferLog, EveryNameAndWarningStaysOnItsLine) {
  // Control characters are written as visible escapes. A raw line break would split a row in two
  // and make one file look like more.
  std::vector<FileReport> files = {{1, std::nullopt, 1, "car\rriage.JPG", {true}},
                                   {2, std::nullopt, 2, "line\nfeed\tand\x01.JPG", {true}}};
  const std::string text =
      transfer_log_text(layout_with_label(""), "/d/C", files, 0, 1, nullptr, {"'car\rriage.JPG' was\nnot copied"});
  EXPECT_NE(text.find("\nDecision: 'car\\rriage.JPG' was\\nnot copied\n"), std::string::npos);
  EXPECT_NE(text.find("\n  VERIFIED               1  car\\rriage.JPG\n"), std::string::npos);
  EXPECT_NE(text.find("\n  VERIFIED               2  line\\nfeed\\tand\\x01.JPG\n"), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // The warning and the second name each hold a line break; written raw, they would bring the
  // count to 18.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 16);  // 13 head lines, an empty one, 2 files
}

}  // namespace
}  // namespace offload_core::card
