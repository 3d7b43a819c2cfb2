#include <gtest/gtest.h>

#include <map>
#include <random>

#include "../exif/exif_bytes.h"
#include "engine/media/text_scan.h"
#include "support/noise_pieces.h"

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

TEST(MediaScanText, DjiOnlyWhereItOpensATextField) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string text;
    bool dji;
  };
  const std::vector<Case> cases = {
      {"handler name after a length byte", "\x10"s + "DJI.Meta\0"s, true},
      {"encoder value after its data header, at the end", "\0\0\0\x01\0\0\0\0"s + "DJI Osmo Action", true},
      {"product name after a blank", "encoder DJIMavic3\0"s, true},
      {"second occurrence is a field", "ADJI.AVC\0 then \x07"s + "DJI.AVC\0"s, true},
      {"two-byte text", two_byte("DJI Ronin 4D") + "\0\0"s, true},
      // Base64 text inside a real phone photo held these letters.
      {"inside a word", "vE35lXcnDJIPyMVMzIpd\0"s, false},
      {"three letters amid binary", "\x93"s + "DJI\xA0\x11"s, false},
      {"bare maker word", "\0DJI\0"s, false},
      {"field not ended by a zero byte", "\0DJI.AVC\x93"s, false},
      // Found in 1 GiB of deflated text when any printable byte could follow.
      {"punctuation no name holds", "\x08"s + "DJII_|s\0"s, false},
      {"text too long for a name", "\0DJI"s + std::string(70, 'x') + "\0"s, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scan_text(c.text), c.dji ? mm("DJI", std::nullopt) : mm(std::nullopt, std::nullopt)) << c.what;
  }
}

// A card of clips without text headers is sampled 2 MiB per file. Random
// bytes and compressed bytes (what such clips are made of) must name no
// camera at all; the three letters "DJI" alone used to turn up in about one
// piece in eight. bench/signature_scan_bench runs the same check over GiBs.
TEST(MediaScanText, RandomAndCompressedDataNameNoCamera) {
  constexpr std::size_t kPiece = 2u << 20;
  // 64 MiB of random and 32 MiB of compressed bytes: a three-letter word
  // turns up about six times in that much by chance.
  constexpr int kRandomPieces = 32;
  constexpr int kCompressedPieces = 16;
  std::mt19937_64 rng(0x5eed1e55);
  std::map<std::string, int> named;
  for (int i = 0; i < kRandomPieces + kCompressedPieces; ++i) {
    const bool random = i < kRandomPieces;
    const std::string piece =
        random ? velk::test::random_piece(rng, kPiece) : velk::test::compressed_piece(rng, kPiece);
    ASSERT_EQ(piece.size(), kPiece);
    const MakeModel got = scan_text(piece);
    if (got.empty()) continue;
    ++named[std::string(random ? "random: " : "compressed: ") + got.make.value_or("-") + " | " +
            got.model.value_or("-")];
  }
  for (const auto& [what, pieces] : named) ADD_FAILURE() << pieces << " pieces named " << what;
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
