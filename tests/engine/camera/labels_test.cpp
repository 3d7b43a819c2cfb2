/*
 * Checks how a make and model become a folder label such as Nikon-Z6II. The maker rules are tried
 * directly first, then the text helpers, then label_from_make_model, which picks a rule from the
 * make. The last test covers the weaker hints used without a model: folder names under DCIM and
 * raw file extensions. Labels name places on disk, so a changed expectation here would file the
 * same camera under a new name.
 */
#include <gtest/gtest.h>

#include "engine/camera/camera_labels.h"
#include "engine/camera/label_text.h"
#include "engine/camera/media_sampling.h"
#include "support/scratch.h"

namespace offload_core::camera {
namespace {

TEST(CameraLabels, LabelExampleTable) {
  using Maker = std::string (*)(std::string_view);
  struct Case {
    Maker rule;
    const char* model;
    const char* label;
  };
  // "NIKON Z 6_2" loses the maker word, _2 turns into II and the blank goes, which leaves Z6II.
  // Panasonic writes the same thing as M2, so S5M2X gives S5IIX with its last letter kept. For
  // Canon, both maker words go but a second EOS stays. The DMC prefix is dropped only together
  // with its dash.
  const std::vector<Case> cases = {
      {nikon_label, "NIKON Z 6_2", "Nikon-Z6II"},
      {nikon_label, "Z 6_3", "Nikon-Z6III"},
      {nikon_label, "Nikon D850", "Nikon-D850"},
      {nikon_label, "Z fc", "Nikon-Zfc"},
      {nikon_label, "nikon z fc", "Nikon-ZFC"},
      {canon_label, "Canon EOS R5", "Canon-R5"},
      {canon_label, "CANON EOS R6", "Canon-R6"},
      {canon_label, "EOS C70", "Canon-C70"},
      {canon_label, "Canon EOS 5D Mark IV", "Canon-5DIV"},
      {canon_label, "Canon EOS-1D X Mark III", "Canon-1DXIII"},
      {canon_label, "EOS C300 Mark II", "Canon-C300II"},
      {canon_label, "Canon CANON EOS EOS R6", "Canon-EOSR6"},
      {panasonic_label, "DC-GH5M2", "Panasonic-GH5II"},
      {panasonic_label, "DC-S5M2X", "Panasonic-S5IIX"},
      {panasonic_label, "AU-EVA1", "Panasonic-EVA1"},
      {panasonic_label, "AG-CX350", "Panasonic-CX350"},
      {panasonic_label, "DMC-GH4", "Panasonic-GH4"},
      {panasonic_label, "DMCGH4", "Panasonic-DMCGH4"},
      {fujifilm_label, "X-T5", "Fujifilm-XT5"},
      {fujifilm_label, "GFX100 II", "Fujifilm-GFX100II"},
      {blackmagic_label, "Blackmagic Pocket Cinema Camera 6K", "Blackmagic-PocketCinemaCamera6K"},
      {blackmagic_label, "Blackmagic Design", "Blackmagic-Design"},
      {blackmagic_label, "Blackmagic", "Blackmagic"},
      {blackmagic_label, " ", "Blackmagic"},
      // Empty models give the maker word and a dash.
      {canon_label, "", "Canon-"},
      {fujifilm_label, "\xE3\x80\x80X-H2S\xC2\xA0", "Fujifilm-XH2S"},  // Unicode blanks trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(c.rule(c.model), c.label) << c.model;
}

// The two bytes of one accented letter give a single dash, so label_safe works by character, not
// by byte.
TEST(CameraLabels, TextOperations) {
  EXPECT_EQ(label_safe("\xC3\x89" "1"), "-1");
  EXPECT_EQ(label_safe("ILCE 7M4"), "ILCE-7M4");
  EXPECT_EQ(label_safe("X-T5"), "X-T5");
  // Letters after a leading capital are lowered, including after an accented one; text that starts
  // with a small letter comes back as it was.
  const std::vector<std::pair<std::string, std::string>> caps = {
      {"CANON", "Canon"}, {"DJI", "Dji"},   {"OLYMPUS", "Olympus"}, {"Hasselblad", "Hasselblad"},
      {"samsung", "samsung"}, {"", ""},     {"\xC3\x89TOILE", "\xC3\x89toile"}, {"\xC3\xA9T", "\xC3\xA9T"},
  };
  for (const auto& [in, out] : caps) EXPECT_EQ(capitalise(in), out) << in;
}

TEST(CameraLabels, MakerRuleTable) {
  struct Case {
    const char* make;
    const char* model;
    std::optional<std::string> label;
  };
  // RED keeps its capitals for the KOMODO and V-RAPTOR models, while Monstro falls to the general
  // form, the first word of the make capitalised. A make repeated in the model is dropped, and if
  // nothing remains the label is the maker alone, as for Hasselblad. Canon has its own rule and
  // gives Canon-Canon instead. Without a make there is no label.
  const std::vector<Case> cases = {
      {"NIKON CORPORATION", "NIKON Z 6_2", "Nikon-Z6II"},
      {"Canon", "Canon EOS R5", "Canon-R5"},
      {"FUJIFILM", "X-T5", "Fujifilm-XT5"},
      {"GoPro", "HERO12 Black", "GoPro-HERO12Black"},
      {"Apple", "iPhone 15 Pro", "Apple-iPhone15Pro"},
      {"SONY", "ILME FX3", "Sony-ILME-FX3"},
      {"RED Digital Cinema", "KOMODO 6K", "RED-KOMODO6K"},
      {"RED Digital Cinema", "V-RAPTOR 8K VV", "RED-V-RAPTOR8KVV"},
      {"RED Digital Cinema", "Monstro", "Red-Monstro"},
      {"DJI", "FC3582", "Dji-FC3582"},
      {"OLYMPUS CORPORATION", "E-M1MarkII", "Olympus-E-M1MarkII"},
      {"Insta360", "Insta360 X3", "Insta360-X3"},
      {"Leica Camera AG", "LEICA Q2", "Leica-Q2"},
      {"HASSELBLAD", "Hasselblad", "Hasselblad"},
      {"Canon", "Canon", "Canon-Canon"},
      {"", "ABC 1", std::nullopt},
      {"Panasonic", "DC-GH5M2", "Panasonic-GH5II"},
      {"Blackmagic Design", "Blackmagic Pocket Cinema Camera 4K", "Blackmagic-PocketCinemaCamera4K"},
      {"ARRI", "ALEXA Mini", "ARRI-ALEXAMini"},
  };
  for (const auto& c : cases) EXPECT_EQ(label_from_make_model(c.make, c.model), c.label) << c.make << " / " << c.model;
}

TEST(CameraLabels, DcimMarkersAndRawExtensions) {
  velk::test::ScratchDir dir;
  // Each call must use a new card name, because folders from earlier calls stay in the scratch
  // directory.
  const auto dcim_with = [&](const std::string& card, std::vector<std::string> names) {
    for (const auto& n : names) std::filesystem::create_directories(dir / card / n);
    return maker_from_dcim(dir / card);
  };
  // Canon is expected although the Nikon folder has the lower number, so the first folder by name
  // does not settle it.
  EXPECT_EQ(dcim_with("a", {"100NIKON", "101CANON"}), "Canon");
  EXPECT_EQ(dcim_with("b", {"100MSDCF"}), std::nullopt);
  EXPECT_EQ(dcim_with("c", {"100_PANA"}), "Panasonic");
  EXPECT_EQ(dcim_with("d", {"Camera01"}), "Insta360");
  EXPECT_EQ(maker_from_dcim(dir / "missing"), std::nullopt);
  // Filled in by hand, without a disk. Both nef and raf are present and Nikon is expected; cr3
  // stands among the folder extensions and must not make it Canon.
  RootScan scan;
  scan.file_exts = {"jpg", "nef", "raf"};
  scan.folder_exts = {"cr3"};
  EXPECT_EQ(maker_from_raw_ext(scan), "Nikon");
  EXPECT_EQ(maker_from_raw_ext(RootScan{}), std::nullopt);
}

}  // namespace
}  // namespace offload_core::camera
