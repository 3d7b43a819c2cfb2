// Every reader over the real camera files of the shared fixtures, whole and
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

TEST(RealSamples, ExifReaderFindsMakeAndModelOfEveryTiffBasedStill) {
  if (sample_files().empty()) GTEST_SKIP() << "no camera samples at " << samples_dir();
  // Stills whose make and model sit in IFD0 of a TIFF structure (JPEG Exif,
  // TIFF raws, RAF preview, CR3 Canon box) are all reached by the rules.
  const std::vector<std::string> reached = {".jpg", ".cr2", ".cr3", ".dng", ".nef", ".raf", ".rw2", ".iiq"};
  int checked = 0;
  for (const auto& [name, want] : expected_table()) {
    const std::string ext = fs::path(name).extension().string();
    if (std::find(reached.begin(), reached.end(), ext) == reached.end()) continue;
    // ExifTool.jpg carries a Fujifilm IFD0 and a Canon block of another
    // format; the table reports the latter, IFD0 is what the rules read.
    const std::string expect = name == "ExifTool.jpg" ? "FUJIFILM | FinePix2400Zoom" : want;
    EXPECT_EQ(describe(exif::read_make_model(samples_dir() / name)), expect) << name;
    ++checked;
  }
  EXPECT_GT(checked, 30);
}

TEST(RealSamples, VideoReaderFindsWhatItsRulesReach) {
  if (sample_files().empty()) GTEST_SKIP() << "no camera samples";
  // The CR3 container is an ISO file whose moov holds the Canon uuid box.
  EXPECT_EQ(describe(media::read_make_model(samples_dir() / "CanonRaw.cr3")), "Canon | Canon EOS M50");
  // The older Canon raw is found by the signature scan.
  EXPECT_EQ(describe(media::read_make_model(samples_dir() / "CanonRaw.crw")), "Canon | Canon EOS DIGITAL REBEL");
  // This movie names its maker only in a maker-specific atom the rules do not read.
  EXPECT_EQ(describe(media::read_make_model(samples_dir() / "QuickTime.mov")), "none");
}

TEST(RealSamples, EveryReaderSurvivesEverySampleWholeAndTruncated) {
  const auto files = sample_files();
  if (files.empty()) GTEST_SKIP() << "no camera samples";
  velk::test::ScratchDir dir;
  std::ostringstream found;
  for (const auto& file : files) {
    const std::string bytes = velk::test::read_file(file);
    std::vector<std::size_t> lengths = {0, 1, 11, 12, 15, 16, 17, 64, 92, 100, 512, 1000, 4096};
    for (std::size_t cut : {bytes.size() / 3, bytes.size() / 2, bytes.size() - 1, bytes.size()}) lengths.push_back(cut);
    for (std::size_t len : lengths) {
      if (len > bytes.size()) continue;
      const fs::path cut = dir / file.filename();
      velk::test::write_file(cut, std::string_view(bytes).substr(0, len));
      const auto still = exif::read_make_model(cut);
      const auto video = media::read_make_model(cut);
      if (len == bytes.size()) {
        found << file.filename().string() << ": exif " << describe(still) << "; media " << describe(video) << "\n";
      }
    }
  }
  std::cout << found.str();
}

}  // namespace
}  // namespace offload_core
