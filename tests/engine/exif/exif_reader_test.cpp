#include <gtest/gtest.h>

#include "engine/exif/boxes.h"
#include "engine/exif/read_make_model.h"
#include "engine/exif/tiff.h"
#include "exif_bytes.h"
#include "support/scratch.h"

namespace offload_core::exif {
namespace {

using velk::test::iso_box;
using velk::test::jpeg_with_exif;
using velk::test::tiff_make_model;
using velk::test::tiff_with;

std::optional<MakeModel> read_bytes(const std::string& bytes, const char* name = "x.bin") {
  velk::test::ScratchDir dir;
  velk::test::write_file(dir / name, bytes);
  return read_make_model(dir / name);
}

MakeModel mm(std::optional<std::string> make, std::optional<std::string> model) { return {make, model}; }

TEST(ExifTiff, ReadsMakeAndModelInBothByteOrders) {
  for (bool big : {false, true}) {
    const std::string t = tiff_make_model(std::string("Canon\0\0\0", 8), "Canon EOS R5", big);
    EXPECT_EQ(locate_tiff(t), 0u);
    EXPECT_EQ(parse_ifd0(t, 0), mm("Canon", "Canon EOS R5")) << "big endian " << big;
  }
}

TEST(ExifTiff, EntryRulesTable) {
  struct Case {
    const char* what;
    std::vector<velk::test::TiffEntry> entries;
    MakeModel want;
  };
  const std::vector<Case> cases = {
      {"inline make of count 4", {{271, 2, std::string("EOS\0", 4)}}, mm("EOS", std::nullopt)},
      {"trailing blanks trimmed", {{271, 2, "SONY    "}}, mm("SONY", std::nullopt)},
      {"model only", {{272, 2, std::string("ILCE-7M4\0", 9)}}, mm(std::nullopt, "ILCE-7M4")},
      {"type 7 make passed over", {{271, 7, "Canon"}, {272, 2, "R5"}}, mm(std::nullopt, "R5")},
      {"blank-only value ignored", {{271, 2, "      "}}, mm(std::nullopt, std::nullopt)},
      {"later tag replaces earlier", {{272, 2, "First"}, {272, 2, "Second"}}, mm(std::nullopt, "Second")},
      // A damaged field holding a control character is passed over, as are
      // texts too long to be a name; an earlier clean value stays.
      {"control character in make", {{271, 2, "N\fKON CORPORATION"}, {272, 2, "NIKON D90"}},
       mm(std::nullopt, "NIKON D90")},
      {"control character in model", {{271, 2, "Canon"}, {272, 2, "EOS\x7F\x1b[2J"}}, mm("Canon", std::nullopt)},
      {"damaged later model", {{272, 2, "First"}, {272, 2, "Sec\x01ond"}}, mm(std::nullopt, "First")},
      {"97-byte make", {{271, 2, std::string(97, 'M')}}, mm(std::nullopt, std::nullopt)},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ifd0(tiff_with(c.entries), 0), c.want) << c.what;
}

TEST(ExifTiff, OffsetsOutsideTheBytesAreSkipped) {
  std::string t = tiff_make_model("Canon", "A long model name");
  // Point the model's value offset far past the end; the make still reads.
  t[8 + 2 + 12 + 8] = char(0xF0);
  t[8 + 2 + 12 + 11] = char(0x7F);
  EXPECT_EQ(parse_ifd0(t, 0), mm("Canon", std::nullopt));
  // Entry count claiming more entries than exist stops at the end.
  std::string many = tiff_make_model("Canon", std::nullopt);
  many[8] = char(0xFF), many[9] = char(0xFF);
  EXPECT_EQ(parse_ifd0(many, 0).make, std::optional<std::string>("Canon"));
  EXPECT_TRUE(parse_ifd0(t, 0xFFFFFFFFull).empty());
  EXPECT_TRUE(parse_ifd0("MM", 0).empty());
}

TEST(ExifJpeg, FindsExifAfterApp0AndNotAfterStartOfScan) {
  const std::string tiff = tiff_make_model("NIKON CORPORATION", "NIKON Z 8");
  const std::string j = jpeg_with_exif(tiff, true);
  ASSERT_TRUE(locate_tiff(j));
  EXPECT_EQ(parse_ifd0(j, *locate_tiff(j)), mm("NIKON CORPORATION", "NIKON Z 8"));
  // Exif only after the start of scan: none.
  std::string late{char(0xFF), char(0xD8)};
  late += velk::test::jpeg_segment(0xDA, std::string(4, '\0'));
  late += velk::test::jpeg_segment(0xE1, std::string("Exif\0\0", 6) + tiff);
  EXPECT_FALSE(locate_tiff(late));
  // A segment running past the end before any Exif header: none.
  EXPECT_FALSE(locate_tiff(j.substr(0, 25)));
  EXPECT_FALSE(locate_tiff(j.substr(0, 19)));
}

// The JPEG with its APP1 "Exif" segment grown, by zero bytes after its
// TIFF structure, to the given length field.
std::string with_exif_segment_length(std::string jpeg, std::uint16_t length) {
  std::size_t n = 2;
  while (n + 10 <= jpeg.size() && static_cast<unsigned char>(jpeg[n]) == 0xFF) {
    const std::size_t len = std::size_t{static_cast<unsigned char>(jpeg[n + 2])} << 8 |
                            static_cast<unsigned char>(jpeg[n + 3]);
    if (static_cast<unsigned char>(jpeg[n + 1]) == 0xE1 && jpeg.compare(n + 4, 4, "Exif") == 0) {
      jpeg.insert(n + 2 + len, length - len, '\0');
      jpeg[n + 2] = char(length >> 8);
      jpeg[n + 3] = char(length & 0xFF);
      return jpeg;
    }
    n += 2 + len;
  }
  ADD_FAILURE() << "no Exif segment";
  return jpeg;
}

TEST(ExifJpeg, ExifSegmentLongerThanTheReadIsStillRead) {
  // Many DSLRs fill the Exif segment to the largest length a segment can
  // have, so it runs past the 64 KiB the reader takes of a file. Real files
  // from the test data, with and without an APP0 segment before the Exif.
  const std::filesystem::path samples = velk::test::fixtures_dir() / "camera-samples";
  ASSERT_TRUE(std::filesystem::exists(samples / "NikonD70.jpg")) << "no camera samples at " << samples;
  for (const char* name : {"NikonD70.jpg", "NikonD2Hs.jpg"}) {
    const std::string real = velk::test::read_file(samples / name);
    for (std::uint16_t length : {std::uint16_t{65534}, std::uint16_t{65535}}) {
      const std::string big = with_exif_segment_length(real, length);
      ASSERT_GT(big.size(), 65536u);
      const auto got = read_bytes(big, name);
      ASSERT_TRUE(got) << name << " " << length;
      EXPECT_EQ(got->model, std::string(name) == "NikonD70.jpg" ? "NIKON D70" : "NIKON D2Hs") << name;
      EXPECT_EQ(got->make, "NIKON CORPORATION") << name;
    }
  }
  // Cut inside the Exif header: nothing to recognise yet. Cut just after
  // it: found, and the directory reader bounds what is missing.
  const std::string j = jpeg_with_exif(tiff_make_model("NIKON CORPORATION", "NIKON D90"), false);
  EXPECT_FALSE(locate_tiff(j.substr(0, 11)));
  EXPECT_EQ(locate_tiff(j.substr(0, 12)), 12u);
  EXPECT_TRUE(parse_ifd0(j.substr(0, 16), 12).empty());
  // A segment too short to hold the header does not borrow the next one's bytes.
  std::string tiny{char(0xFF), char(0xD8), char(0xFF), char(0xE1), 0, 4, 'E', 'x'};
  EXPECT_FALSE(locate_tiff(tiny + "if" + std::string(2, '\0') + "II*" + std::string(20, '\0')));
}

TEST(ExifBoxes, SplitsAndStopsAtTheFirstBrokenBox) {
  const std::string two = iso_box("ftyp", "crx ") + iso_box("moov", "abc");
  auto list = boxes(two);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].type, "moov");
  EXPECT_EQ(list[1].payload(two), "abc");
  // 64-bit size, a size-0 box to the end, and a box running past the end.
  std::string large = velk::test::be32s(1) + "wide" + std::string(4, '\0') + velk::test::be32s(20) + "abcd";
  EXPECT_EQ(boxes(large).size(), 1u);
  EXPECT_EQ(boxes(velk::test::be32s(0) + "rest" + "xyz").at(0).end, 11u);
  EXPECT_EQ(boxes(iso_box("good", "") + velk::test::be32s(100) + "long").size(), 1u);
  // A 64-bit size of 2^64-1 must not wrap around.
  EXPECT_TRUE(boxes(velk::test::be32s(1) + "huge" + std::string(8, '\xFF')).empty());
}

std::string raf_with(const std::string& jpeg, std::uint32_t offset_field, std::uint32_t length_field) {
  std::string raf = "FUJIFILMCCD-RAW 0201FF383501";
  raf.resize(84, '\0');
  raf += velk::test::be32s(offset_field) + velk::test::be32s(length_field);
  raf.resize(offset_field > raf.size() ? offset_field : raf.size(), '\0');
  return raf + jpeg;
}

TEST(ExifFile, RafReadsTheEmbeddedJpeg) {
  const std::string jpeg = jpeg_with_exif(tiff_make_model("FUJIFILM", "X-T5"));
  EXPECT_EQ(read_bytes(raf_with(jpeg, 100, std::uint32_t(jpeg.size()))), mm("FUJIFILM", "X-T5"));
  EXPECT_FALSE(read_bytes(raf_with(jpeg, 100, 0)));
  EXPECT_FALSE(read_bytes(raf_with(jpeg, 100, (16u << 20) + 1)));
  EXPECT_FALSE(read_bytes(raf_with(jpeg, 0, 100)));
}

std::string cr3_with(const std::string& moov_payload) {
  return iso_box("ftyp", "crx " + std::string(4, '\0')) + iso_box("moov", moov_payload) + iso_box("mdat", "xx");
}

TEST(ExifFile, Cr3ReadsTheCanonBoxInMoov) {
  const std::string tiff = tiff_make_model("Canon", "Canon EOS R5");
  const std::string canon = iso_box("uuid", velk::test::canon_uuid() + iso_box("CMT1", tiff));
  EXPECT_EQ(read_bytes(cr3_with(iso_box("mvhd", "") + canon)), mm("Canon", "Canon EOS R5"));
  // A Canon box without CMT1 gives none.
  EXPECT_FALSE(read_bytes(cr3_with(iso_box("uuid", velk::test::canon_uuid() + iso_box("CMT2", tiff)))));
  // A moov larger than 4 MiB is read in its first 4 MiB only: the Canon box near its start is found.
  EXPECT_EQ(read_bytes(cr3_with(canon + iso_box("free", std::string(5u << 20, '\0')))), mm("Canon", "Canon EOS R5"));
}

TEST(ExifFile, SmallUnknownAndMissingFilesGiveNone) {
  EXPECT_FALSE(read_bytes(std::string(11, 'a')));
  EXPECT_FALSE(read_bytes("\x89PNG\r\n\x1a\n0000000000000000"));
  EXPECT_FALSE(read_bytes("just some text, longer than twelve bytes"));
  EXPECT_FALSE(read_make_model("/nonexistent/velk/file.jpg"));
  EXPECT_EQ(read_bytes(jpeg_with_exif(tiff_make_model(std::nullopt, "Only Model"))), mm(std::nullopt, "Only Model"));
  velk::test::ScratchDir dir;
  std::filesystem::create_directory(dir / "folder.jpg");
  EXPECT_FALSE(read_make_model(dir / "folder.jpg"));
}

}  // namespace
}  // namespace offload_core::exif
