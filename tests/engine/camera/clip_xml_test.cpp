/*
 * Checks how a camera model is read out of clip metadata, first from text in memory and then from
 * files in a scratch folder. The text rules are plain string matching rather than XML parsing, so
 * the tables fix which spellings count. The file tests add the search order, depth and size limit,
 * and the last test covers the listing of extensions at a card's root.
 */
#include <gtest/gtest.h>

#include "engine/camera/clip_xml.h"
#include "engine/camera/root_scan.h"
#include "support/scratch.h"

namespace offload_core::camera {
namespace {

// The first Device tag decides: in the third row a later tag has a model, yet nothing is returned.
// The attribute must be spelled modelName=" exactly, so blanks around the equals sign or single
// quotes give no model. A value is trimmed, and a blank one counts as none.
TEST(ClipXml, DeviceModelRules) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"<Device manufacturer=\"Sony\" modelName=\"ILCE-7M4\" serialNo=\"1\"/>", "ILCE-7M4"},
      {"<Device modelName=\"  ILME-FX6V \"/>", "ILME-FX6V"},
      {"<Device manufacturer=\"Sony\"/><Device modelName=\"ILCE-1\"/>", std::nullopt},
      {"<Device modelName = \"ILCE-1\"/>", std::nullopt},
      {"<Device modelName='ILCE-1'/>", std::nullopt},
      {"<Device modelName=\"ILCE-1", std::nullopt},
      {"<Device modelName=\"   \"/>", std::nullopt},
      {"<NoDevice/>", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(device_model_in_text(text), want) << text;
}

// A namespace prefix is accepted, while a closing tag or an attribute of the same name is not an
// opening. An empty element is passed over and the next one is read.
TEST(ClipXml, ModelNameElementRules) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"<P2Main><ModelName>AJ-PX270</ModelName></P2Main>", "AJ-PX270"},
      {"<x:ModelName>  EOS C70 </x:ModelName>", "EOS C70"},
      {"</ModelName>", std::nullopt},
      {"<Device ModelName=\"X\">text</Device>", std::nullopt},
      {"<ModelName></ModelName><ModelName>AG-CX350</ModelName>", "AG-CX350"},
      {"ModelName at the start", std::nullopt},
      {"<ModelName>no closing", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(model_name_in_text(text), want) << text;
}

// The first text is 2 MB long. Searching to its end again from each of the 200000 openings would
// pass over some 200 billion bytes, so a quadratic scan would make this test crawl.
TEST(ClipXml, PathologicalTextStaysLinear) {
  std::string hostile;
  for (int i = 0; i < 200000; ++i) hostile += "<ModelName";
  EXPECT_EQ(model_name_in_text(hostile), std::nullopt);
  std::string empty_values;
  for (int i = 0; i < 200000; ++i) empty_values += "<ModelName>  </";
  EXPECT_EQ(model_name_in_text(empty_values), std::nullopt);
  std::string no_close;
  for (int i = 0; i < 200000; ++i) no_close += "<ModelName> ";
  EXPECT_TRUE(model_name_in_text(no_close + "</").has_value());
}

// 0001AB.XML has no model, so the search goes on into the subfolders. The file under 0000/deep
// would sort ahead of 0001/B.xml, but it lies one level too far down.
TEST(ClipXml, FolderSearchOrderDepthAndSizeCap) {
  velk::test::ScratchDir dir;
  velk::test::write_file(dir / "CLIP" / "0001AB.XML", "<Clip/>");
  velk::test::write_file(dir / "CLIP" / "0001" / "B.xml", "<ModelName>AJ-PX270</ModelName>");
  velk::test::write_file(dir / "CLIP" / "0000" / "deep" / "A.xml", "<ModelName>TOO DEEP</ModelName>");
  EXPECT_EQ(clip_xml_model(dir / "CLIP"), "AJ-PX270");
  EXPECT_EQ(clip_xml_model(dir / "missing"), std::nullopt);

  // Not UTF-8, and larger than the cap: both count as absent.
  velk::test::write_file(dir / "bad" / "A.XML", "<ModelName>\xFF</ModelName>");
  EXPECT_EQ(clip_xml_model(dir / "bad"), std::nullopt);
  std::string big = "<Device modelName=\"ILCE-7M4\"/>";
  // The model stands at the very start, so reading a shortened file would still find it; the whole
  // file has to be refused.
  big.resize(kMaxClipXmlBytes + 1, ' ');
  velk::test::write_file(dir / "big" / "MEDIAPRO.XML", big);
  EXPECT_EQ(read_xml_device_model(dir / "big" / "MEDIAPRO.XML"), std::nullopt);
  // Exactly at the cap the file is still read, so the limit is inclusive.
  big.resize(kMaxClipXmlBytes);
  velk::test::write_file(dir / "big" / "MEDIAPRO.XML", big);
  EXPECT_EQ(read_xml_device_model(dir / "big" / "MEDIAPRO.XML"), "ILCE-7M4");
}

// Extensions come back in lower case without the dot, folders apart from files. A leading dot
// starts a name, not an extension, so .hidden adds nothing.
TEST(RootScanTest, ExtensionsOfOneListing) {
  velk::test::ScratchDir dir;
  std::filesystem::create_directory(dir / "X.RDC");
  for (const char* f : {"A.R3D", "B.r3d", ".hidden", "README"}) velk::test::write_file(dir / f, "");
  const RootScan scan = RootScan::of(dir.path());
  EXPECT_EQ(scan.folder_exts, (std::set<std::string, std::less<>>{"rdc"}));
  EXPECT_EQ(scan.file_exts, (std::set<std::string, std::less<>>{"r3d"}));
  const RootScan none = RootScan::of(dir / "missing");
  EXPECT_TRUE(none.folder_exts.empty() && none.file_exts.empty());
  // The lookup does not fold case itself; callers must pass lower-case extensions, as RootScan
  // holds them.
  EXPECT_TRUE(is_sample_extension("braw"));
  EXPECT_FALSE(is_sample_extension("BRAW"));
}

}  // namespace
}  // namespace offload_core::camera
