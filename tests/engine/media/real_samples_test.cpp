// Every reader over the real camera files of the test data, whole and
// cut short at several lengths: the readers must find what their rules
// reach and must never crash, hang or read out of bounds (run under ASan).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "../exif/exif_bytes.h"
#include "engine/exif/read_make_model.h"
#include "engine/media/read_make_model.h"
#include "support/scratch.h"

namespace offload_core {
namespace {

namespace fs = std::filesystem;

fs::path samples_dir() { return velk::test::fixtures_dir() / "camera-samples"; }

std::string describe(const std::optional<exif::MakeModel>& mm) {
  if (!mm) return "none";
  return (mm->make ? *mm->make : "-") + " | " + (mm->model ? *mm->model : "-");
}

std::vector<fs::path> sample_files() {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(samples_dir(), ec)) {
    const auto name = e.path().filename().string();
    if (name != "README.md" && name != "expected-make-model.tsv") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The make and model a full metadata reader lists for each sample.
std::map<std::string, std::string> expected_table() {
  std::map<std::string, std::string> out;
  std::istringstream in(velk::test::read_file(samples_dir() / "expected-make-model.tsv"));
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    const auto t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
    if (t1 == std::string::npos || t2 == std::string::npos) continue;
    const std::string make = line.substr(t1 + 1, t2 - t1 - 1), model = line.substr(t2 + 1);
    out[line.substr(0, t1)] = (make.empty() ? "-" : make) + " | " + (model.empty() ? "-" : model);
  }
  return out;
}

// What the readers find in a file: the still reader, else the video reader.
std::string read_by_either(const fs::path& file) {
  if (const auto still = exif::read_make_model(file)) return describe(still);
  return describe(media::read_make_model(file));
}

TEST(RealSamples, EveryListedSampleGivesItsMakeAndModel) {
  ASSERT_FALSE(sample_files().empty()) << "no camera samples at " << samples_dir();
  // The few files that hold their make or model only where no reading rule
  // looks, with what the readers find in them instead. Every other row of
  // the table must be read exactly as listed.
  const std::map<std::string, std::pair<std::string, std::string>> beyond_the_rules = {
      {"ExifTool.jpg", {"FUJIFILM | FinePix2400Zoom", "IFD0 says FUJIFILM; the listed Canon model is in a later Canon raw block"}},
      {"M2TS.mts", {"none", "the maker is a binary code in the stream's private data"}},
      {"Minolta.mrw", {"none", "the TIFF sits inside the maker's own block list"}},
      {"QuickTime.mov", {"none", "the maker is told only by a vendor code"}},
      {"Red.r3d", {"none", "S-WEAPON is no RED signature word and has no make beside it"}},
      {"Sigma.x3f", {"none", "a maker-specific property list"}},
      {"SigmaDP2.x3f", {"none", "a maker-specific property list"}},
      {"Sony.pmp", {"none", "a maker-specific binary header"}},
  };
  const auto table = expected_table();
  ASSERT_GT(table.size(), 40u);
  for (const auto& [name, listed] : table) {
    const auto beyond = beyond_the_rules.find(name);
    if (beyond == beyond_the_rules.end()) {
      EXPECT_EQ(read_by_either(samples_dir() / name), listed == "- | -" ? "none" : listed) << name;
    } else {
      const auto& [want, why] = beyond->second;
      EXPECT_EQ(read_by_either(samples_dir() / name), want) << name << ": " << why;
    }
  }
}

TEST(RealSamples, VideoReaderFindsWhatItsRulesReach) {
  ASSERT_FALSE(sample_files().empty()) << "no camera samples at " << samples_dir();
  // The CR3 container is an ISO file whose moov holds the Canon uuid box.
  EXPECT_EQ(describe(media::read_make_model(samples_dir() / "CanonRaw.cr3")), "Canon | Canon EOS M50");
  // The older Canon raw is found by the signature scan.
  EXPECT_EQ(describe(media::read_make_model(samples_dir() / "CanonRaw.crw")), "Canon | Canon EOS DIGITAL REBEL");
  // This movie names its maker only in a maker-specific atom the rules do not read.
  EXPECT_EQ(describe(media::read_make_model(samples_dir() / "QuickTime.mov")), "none");
}

TEST(RealSamples, EveryReaderSurvivesEverySampleWholeAndTruncated) {
  const auto files = sample_files();
  ASSERT_FALSE(files.empty()) << "no camera samples at " << samples_dir();
  velk::test::ScratchDir dir;
  for (const auto& file : files) {
    const std::string bytes = velk::test::read_file(file);
    std::vector<std::size_t> lengths = {0, 1, 11, 12, 15, 16, 17, 64, 92, 100, 512, 1000, 4096};
    for (std::size_t cut : {bytes.size() / 3, bytes.size() / 2, bytes.size() - 1, bytes.size()}) lengths.push_back(cut);
    for (std::size_t len : lengths) {
      if (len > bytes.size()) continue;
      const fs::path cut = dir / file.filename();
      velk::test::write_file(cut, std::string_view(bytes).substr(0, len));
      (void)exif::read_make_model(cut);
      (void)media::read_make_model(cut);
    }
  }
}

}  // namespace
}  // namespace offload_core
