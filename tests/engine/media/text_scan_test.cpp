#include <gtest/gtest.h>

#include "../exif/exif_bytes.h"
#include "engine/media/text_scan.h"

namespace offload_core::media {
namespace {

MakeModel mm(std::optional<std::string> make, std::optional<std::string> model) { return {make, model}; }

std::string two_byte(std::string_view text) {
  std::string out;
  for (char c : text) out += std::string{'\0', c};
  return out;
}

TEST(MediaScanText, OrderedChecksTable) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    MakeModel want;
  };
  const std::vector<Case> cases = {
      {"<Device manufacturer=\"Sony\" modelName=\"ILME-FX6\"/>", mm("Sony", "ILME-FX6")},
      {"xx Blackmagic Pocket Cinema Camera 6K\0 yy"s, mm("Blackmagic", "Pocket Cinema Camera 6K")},
      {"Blackmagic Pocket 4K.cube", mm("Blackmagic", std::nullopt)},
      {"Blackmagic lut then Blackmagic URSA Mini Pro\"", mm("Blackmagic", "URSA Mini Pro")},
      {"made by Canon EOS R5 C\n", mm("Canon", "Canon EOS R5 C")},
      {"Panasonic camera AG-CX350 body", mm("Panasonic", "AG-CX350")},
      {"PANASONIC DC-1 only", mm(std::nullopt, std::nullopt)},
      {"FUJIFILM X-H2S\0"s, mm("FUJIFILM", "X-H2S")},
      {"NIKON and NIKON Z 9<", mm("NIKON CORPORATION", "NIKON Z 9")},
      {"NIKON", mm("NIKON CORPORATION", std::nullopt)},
      {"RED KOMODO 6K\0"s, mm("RED", "KOMODO6K")},
      {"ALEXA Mini LF'", mm("ARRI", "ALEXAMini LF")},
      {"Sony and GoPro", mm("GoPro", std::nullopt)},
      {"Apple iPhone 15 Pro", mm("Apple", "iPhone15 Pro")},
      {"Apple only", mm(std::nullopt, std::nullopt)},
      {"Apple and SONY", mm("Sony", std::nullopt)},
      {"nothing known here", mm(std::nullopt, std::nullopt)},
  };
  for (const auto& c : cases) EXPECT_EQ(scan_text(c.text), c.want) << c.text;
}

TEST(MediaScanText, TwoByteTextAndKeptMake) {
  // MXF stores product names as two-byte big-endian text.
  EXPECT_EQ(scan_text(std::string(2, '\x06') + two_byte("Canon EOS C70")), mm("Canon", "Canon EOS C70"));
  // A make from the plain bytes stays when the two-byte text gives the model.
  EXPECT_EQ(scan_text("GoPro" + std::string(1, '\0') + two_byte("ALEXA 35")), mm("GoPro", "ALEXA35"));
}

TEST(MediaScanText, CleanTextRules) {
  EXPECT_EQ(printable(std::string("  HERO9 \0junk", 13)), "HERO9");
  EXPECT_FALSE(printable(std::string(97, 'a')));
  EXPECT_TRUE(printable(std::string(96, 'a')));
  EXPECT_FALSE(printable("bad\x01text"));
  EXPECT_FALSE(printable("   "));
  EXPECT_FALSE(attr_value("modelName=\"unterminated", "modelName=\""));
  EXPECT_FALSE(attr_value("modelName=\"" + std::string(65, 'x') + "\"", "modelName=\""));
  EXPECT_EQ(run_after("X-\" X- T5", "X-"), "T5");
  EXPECT_FALSE(run_after("X-", "X-"));
}

}  // namespace
}  // namespace offload_core::media
