// The proof files of one small card, compared byte for byte with golden
// copies. Set VELK_UPDATE_GOLDEN=1 to rewrite the golden files after an
// intended change of format, then review the diff.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/hash.h"
#include "common/text.h"
#include "engine/card/transfer_log.h"
#include "engine/journal/journal.h"
#include "engine/mhl/hash_lists.h"
#include "tests/support/scratch.h"

namespace offload_core::mhl {
namespace {

namespace fs = std::filesystem;
using velk::test::read_file;
using velk::test::run_shell;
using velk::test::ScratchDir;
using velk::test::write_file;

// Taken from the path of this source file as compiled, so the source tree must still be there when
// the tests run, and an update writes straight into it.
const fs::path kGolden = fs::path(__FILE__).parent_path() / "golden";

// The index into verified is the destination number. The same record supplies both the file on
// disk and the expected report.
struct CardFile {
  std::string rel;
  std::string content;
  std::optional<velk::UnixTime> modified;
  std::vector<bool> verified;
};

// Two destinations; dest 0 verified the first two files, dest 1 the last two.
const std::vector<CardFile> kCard = {
    {"A001/clip & <take>.mov", "first clip\n", velk::UnixTime{1714996800, 0}, {true, false}},
    {"A001/a,b.mov", "second clip, longer\n", velk::UnixTime{1714996800, 500'000'000}, {true, true}},
    {"notes \"final\".txt", "", std::nullopt, {false, true}},
};

// The time and machine name are fixed because the golden files hold them; the real clock or host
// would change the bytes on each run. The name contains & and < so that escaping is covered too.
const ManifestStamp kStamp{velk::UnixTime{1715070600, 0}, "edit-bay & <lab>"};

// Writes the card files and builds their reports in one pass. Hashes come from the content in
// memory, which lets the tests compare them with what xxh128sum reads from disk. The modified time
// goes into the report only and is not set on the file.
std::vector<records::FileReport> reports_for(const fs::path& card_root) {
  std::vector<records::FileReport> out;
  for (const auto& f : kCard) {
    write_file(card_root / f.rel, f.content);
    out.push_back({velk::xxh3_128(f.content.data(), f.content.size()), f.modified, f.content.size(), f.rel,
                   f.verified});
  }
  return out;
}

card::Layout sample_layout() {
  card::Layout l;
  l.client = "Acme";
  l.project = "Promo";
  l.date = "2024-05-06";
  l.camera = "A";
  l.card = "A001";
  l.label = "B";
  return l;
}

// The written bytes are read before any update. With the variable set to exactly 1 the golden file
// is replaced first, so the comparison then passes; any other value only compares.
void expect_golden(const fs::path& written, const std::string& golden_name) {
  const std::string bytes = read_file(written);
  if (const char* update = std::getenv("VELK_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    write_file(kGolden / golden_name, bytes);
  }
  EXPECT_EQ(bytes, read_file(kGolden / golden_name)) << golden_name;
}

class ProofFiles : public ::testing::Test {
 protected:
  // dir must stay declared before files, since members are initialised in that order and
  // reports_for writes into dir. GoogleTest builds a new fixture for each test, so no test sees
  // another's output.
  ScratchDir dir;
  std::vector<records::FileReport> files = reports_for(dir / "card");
};

TEST_F(ProofFiles, ManifestMatchesGoldenSchemaAndXxh128sum) {
  std::vector<records::FileReport> verified;
  for (const auto& f : files) {
    if (f.verified_on(0)) verified.push_back(f);
  }
  ASSERT_TRUE(write_mhl(dir / "manifest.mhl", verified, kStamp).ok());
  expect_golden(dir / "manifest.mhl", "manifest.mhl");
  EXPECT_FALSE(fs::exists(dir / "manifest.mhl.tmp"));

  const fs::path xsd = velk::test::fixtures_dir() / "ascmhl" / "ASCMHL.xsd";
  // The 2>&1 in the command brings the validator's complaints into out, which is printed when the
  // check fails.
  std::string out;
  EXPECT_EQ(run_shell("xmllint --nonet --noout --schema '" + xsd.string() + "' '" + (dir / "manifest.mhl").string() +
                          "' 2>&1",
                      &out),
            0)
      << out;

  // Every hash written equals what xxh128sum prints for the card file.
  const std::string manifest = read_file(dir / "manifest.mhl");
  for (const auto& f : verified) {
    std::string sum;
    // The path stands in single quotes for the shell, which protects the blanks, &, < and double
    // quotes in the card names. A card name with a single quote would break the command.
    ASSERT_EQ(run_shell("xxh128sum '" + (dir / "card" / f.path).string() + "'", &sum), 0);
    // The sum comes first on the line, before the file name: 128 bits at 4 bits per hex digit make
    // 32 characters.
    const std::string expected = sum.substr(0, 32);
    EXPECT_NE(manifest.find(">" + expected + "</xxh128>"), std::string::npos) << f.path;
  }
}

TEST_F(ProofFiles, ManifestWithoutVerifiedFilesHasNoHashes) {
  // A manifest with no files must still be written and still satisfy the schema, not be left out
  // or refused.
  ASSERT_TRUE(write_mhl(dir / "manifest.mhl", {}, kStamp).ok());
  expect_golden(dir / "manifest.mhl", "manifest-empty.mhl");
  std::string out;
  const fs::path xsd = velk::test::fixtures_dir() / "ascmhl" / "ASCMHL.xsd";
  EXPECT_EQ(run_shell("xmllint --nonet --noout --schema '" + xsd.string() + "' '" + (dir / "manifest.mhl").string() +
                          "' 2>&1",
                      &out),
            0)
      << out;
}

// Each destination's manifest, written from the card's whole records: the
// same bytes as a manifest of only the files verified there.
TEST_F(ProofFiles, DestinationManifestListsOnlyWhatVerifiedThere) {
  // Destinations 0 and 1 each verified two of the three files. Index 5 lies beyond the flags, so
  // nothing counts as verified there and the result must equal the empty manifest.
  for (std::size_t d : {0u, 1u, 5u}) {
    SCOPED_TRACE(d);
    std::vector<records::FileReport> verified;
    for (const auto& f : files)
      if (f.verified_on(d)) verified.push_back(f);
    ASSERT_TRUE(write_mhl(dir / "subset.mhl", verified, kStamp).ok());
    // The same target is written again in each round, so this also covers replacing an existing
    // manifest.
    ASSERT_TRUE(write_destination_mhl(dir / "manifest.mhl", files, d, kStamp).ok());
    EXPECT_EQ(read_file(dir / "manifest.mhl"), read_file(dir / "subset.mhl"));
    if (d == 0) expect_golden(dir / "manifest.mhl", "manifest.mhl");
    if (d == 5) expect_golden(dir / "manifest.mhl", "manifest-empty.mhl");
    EXPECT_FALSE(fs::exists(dir / "manifest.mhl.tmp"));
  }
}

TEST_F(ProofFiles, ChecksumsMatchGoldenAndXxh128sum) {
  ASSERT_TRUE(write_csv(dir / "checksums.csv", files, 0).ok());
  expect_golden(dir / "checksums.csv", "checksums.csv");
  const std::string csv = read_file(dir / "checksums.csv");
  // Unlike the manifest, the table lists all the files, so even the one not verified on
  // destination 0 must appear with its hash.
  for (const auto& f : files) {
    std::string sum;
    ASSERT_EQ(run_shell("xxh128sum '" + (dir / "card" / f.path).string() + "'", &sum), 0);
    EXPECT_NE(csv.find("," + sum.substr(0, 32) + ","), std::string::npos) << f.path;
  }
  // A destination index beyond the flags counts as not verified.
  ASSERT_TRUE(write_csv(dir / "checksums.csv", files, 5).ok());
  EXPECT_EQ(read_file(dir / "checksums.csv").find(",yes\n"), std::string::npos);
}

TEST_F(ProofFiles, TransferLogMatchesGolden) {
  // The destination path is a fixed text and not the scratch folder, whose name would get into the
  // log and differ from the golden copy.
  ASSERT_TRUE(card::write_log(dir / "offload-log.txt", sample_layout(), "/Volumes/Shuttle/Acme/A/A001", files, 0, 1,
                              nullptr, {"first decision", "second decision"})
                  .ok());
  expect_golden(dir / "offload-log.txt", "offload-log.txt");
}

TEST_F(ProofFiles, JournalMatchesGolden) {
  // No journal exists yet in the scratch folder; loading must succeed all the same and start
  // empty.
  auto journal = journal::Journal::load(dir / ".offload-journal.tsv");
  ASSERT_TRUE(journal.ok());
  for (const auto& f : files) {
    std::optional<std::uint64_t> ms;
    // The journal takes whole milliseconds: 1714996800 s and 500'000'000 ns become 1714996800500.
    // The cast needs a time from 1970 on, and a file without a time passes an empty optional.
    if (f.modified) ms = static_cast<std::uint64_t>(f.modified->secs) * 1000 + f.modified->nanos / 1'000'000;
    ASSERT_TRUE(journal->mark(velk::rel_name(f.path), f.hash, f.bytes, ms).ok());
  }
  // The journal object is still open here, so marked entries must already be in the file and not
  // wait for it to be closed.
  expect_golden(dir / ".offload-journal.tsv", "offload-journal.tsv");
  auto loaded = journal::Journal::load(dir / ".offload-journal.tsv");
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->entries(), journal->entries());
  EXPECT_EQ(loaded->mtimes(), journal->mtimes());
}

}  // namespace
}  // namespace offload_core::mhl
