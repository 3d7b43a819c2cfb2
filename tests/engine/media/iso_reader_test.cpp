/*
 * Checks that the camera make and model are found in MP4 and MOV metadata. Small helpers build
 * boxes byte by byte, and the results are read in two ways: through a real file with
 * read_make_model, or by handing a box payload straight to analyse_meta, analyse_udta or
 * analyse_uuid. The cases cover several makers' layouts, damaged entries, and the text scan that
 * answers when the boxes name nothing. One last case reads a movie built by ffmpeg.
 */
#include <gtest/gtest.h>

#include "../exif/exif_bytes.h"
#include "engine/media/iso_metadata.h"
#include "engine/media/read_make_model.h"
#include "support/scratch.h"

namespace offload_core::media {
namespace {

using velk::test::be32s;
using velk::test::iso_box;

MakeModel mm(std::optional<std::string> make, std::optional<std::string> model) { return {make, model}; }

// Writes the bytes to a scratch file of its own, so the whole path from opening the file to the
// answer is tested. An empty optional means no camera was found.
std::optional<MakeModel> read_bytes(const std::string& bytes) {
  velk::test::ScratchDir dir;
  velk::test::write_file(dir / "clip.mp4", bytes);
  return read_make_model(dir / "clip.mp4");
}

// The tail is appended raw after the moov box, which lets a case add a second top-level box.
std::string mp4_with(const std::string& moov_payload, const std::string& tail = "") {
  return iso_box("ftyp", "isom" + std::string(4, '\0')) + iso_box("moov", moov_payload) + tail;
}

std::string firm(const std::string& text) { return iso_box("udta", iso_box("FIRM", text)); }

// The part before the first dot picks the model, and case matters: HD9 gives HERO9, but hd9 and
// the unknown XYZ fall back to the plain model GoPro.
TEST(MediaIso, GoProFirmwareTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"HD9.01.01.60.00", "HERO9"}, {"H24.01.01.10.00", "HERO13"}, {"HX.01", "HERO+"},
      {"H18.02", "Fusion"},         {"XYZ.1", "GoPro"},            {"hd9.01", "GoPro"},
  };
  for (const auto& [fw, model] : cases) EXPECT_EQ(read_bytes(mp4_with(firm(fw))), mm("GoPro", model)) << fw;
}

// The keys box holds four zero bytes, a count of 2, then the entries. An entry's size includes its
// own 8 header bytes, so the 24 letters of com.apple.quicktime.make give 32. With full_box set,
// four more zero bytes stand before the first child box, and the reader has to cope with both
// forms.
std::string keys_meta(bool full_box, const std::string& make, const std::string& model) {
  const auto key = [](const std::string& name) { return be32s(std::uint32_t(8 + name.size())) + "mdta" + name; };
  const std::string keys = iso_box("keys", std::string(4, '\0') + be32s(2) + key("com.apple.quicktime.make") +
                                               key("com.apple.quicktime.model"));
  // An ilst item has no name of its own: its box type is the 1-based position of its key in the
  // keys box. The 8 zero bytes in the data box stand ahead of the value and are not part of it.
  const auto item = [](std::uint32_t index, const std::string& value) {
    return iso_box(be32s(index), iso_box("data", std::string(8, '\0') + value));
  };
  const std::string body = iso_box("hdlr", std::string(20, '\0')) + keys + iso_box("ilst", item(1, make) + item(2, model));
  return iso_box("meta", (full_box ? std::string(4, '\0') : "") + body);
}

TEST(MediaIso, QuickTimeKeysWithAndWithoutFullBoxHeader) {
  for (bool full : {true, false}) {
    EXPECT_EQ(read_bytes(mp4_with(keys_meta(full, "Apple", "iPhone 15 Pro"))), mm("Apple", "iPhone 15 Pro")) << full;
  }
  // A model value of 97 bytes, or one holding a control character, is ignored.
  EXPECT_EQ(analyse_meta(keys_meta(true, "Apple", std::string(97, 'x')).substr(8)), mm("Apple", std::nullopt));
  // analyse_meta takes the payload of the box, so substr(8) cuts off the size and type fields. A
  // bad model must not cost the make, which is still returned.
  EXPECT_EQ(analyse_meta(keys_meta(true, "Apple", "bad\x02model").substr(8)), mm("Apple", std::nullopt));
}

// An entry is a 4-byte tag, a 2-byte type, a 4-byte count and the data. The count is the data's
// length in bytes, which is right only for types with one-byte elements.
std::string nctg_entry(std::uint32_t tag, std::uint16_t type, const std::string& data) {
  std::string e = be32s(tag);
  velk::test::put16(e, type, true);
  return e + be32s(std::uint32_t(data.size())) + data;
}

TEST(MediaIso, NikonTaggedEntries) {
  // Tag 1 is the make and tag 2 the model; the entry with tag 0x10 has to be stepped over to reach
  // them. The explicit lengths 18 and 10 keep the closing zero byte in the data, and the result
  // must come back without it.
  const std::string tags = nctg_entry(0x10, 7, "abc") + nctg_entry(1, 2, std::string("NIKON CORPORATION\0", 18)) +
                           nctg_entry(2, 2, std::string("NIKON Z 8\0", 10));
  EXPECT_EQ(analyse_udta(iso_box("NCDT", iso_box("NCTG", tags))), mm("NIKON CORPORATION", "NIKON Z 8"));
  // A type outside 1..13 ends the walk before the model.
  const std::string stopped = nctg_entry(1, 2, "NIKON") + nctg_entry(9, 14, "") + nctg_entry(2, 2, "Z 8");
  EXPECT_EQ(analyse_udta(iso_box("NCDT", iso_box("NCTG", stopped))).model, std::nullopt);
  // A count whose data would run far past the box (count x size overflowing 32 bits) stops cleanly.
  std::string huge = be32s(2);
  velk::test::put16(huge, 5, true);
  huge += be32s(0xFFFFFFFF) + "x";
  EXPECT_TRUE(analyse_udta(iso_box("NCDT", iso_box("NCTG", huge))).empty());
}

// The make follows from the Canon id that opens the payload, so it is given even when CMT1 holds
// no TIFF. The model needs a readable TIFF, either in CMT1 or in CNDA inside CNTH.
TEST(MediaIso, CanonUuidBox) {
  const std::string tiff = velk::test::tiff_make_model("Canon", "Canon EOS C70");
  const std::string uuid = velk::test::canon_uuid() + iso_box("CMT1", tiff);
  EXPECT_EQ(read_bytes(mp4_with(iso_box("uuid", uuid))), mm("Canon", "Canon EOS C70"));
  EXPECT_EQ(analyse_uuid(velk::test::canon_uuid() + iso_box("CNTH", iso_box("CNDA", tiff))), mm("Canon", "Canon EOS C70"));
  EXPECT_EQ(analyse_uuid(velk::test::canon_uuid() + iso_box("CMT1", "not a tiff")), mm("Canon", std::nullopt));
}

TEST(MediaIso, UdtaTextAtomsAndEarlyModelEndsTheWalk) {
  // The text follows a 2-byte length, here 6 for FX3xyz, and a 2-byte language code. The make atom
  // below has plain text without that header, and both forms must be read.
  const std::string mod = iso_box("\xA9mod", std::string("\0\x06\x15\xC7", 4) + "FX3xyz");
  const std::string mak = iso_box("\xA9mak", "Sony");
  EXPECT_EQ(analyse_udta(mak + mod), mm("Sony", "FX3xyz"));
  // The first box with a model wins; a later moov naming another camera is not read.
  EXPECT_EQ(read_bytes(mp4_with(firm("HD9.01"), iso_box("moov", firm("H23.01")))), mm("GoPro", "HERO9"));
  // Nothing in the boxes: the text scan of their bytes still answers.
  EXPECT_EQ(read_bytes(mp4_with(iso_box("udta", iso_box("XXXX", "Insta360 camera")))), mm("Insta360", std::nullopt));
}

TEST(MediaFile, ShortAndNonIsoFiles) {
  EXPECT_FALSE(read_bytes(std::string(11, 'x')));
  EXPECT_FALSE(read_make_model("/nonexistent/velk/clip.mp4"));
  EXPECT_EQ(read_bytes("MXF header ... Blackmagic URSA Mini Pro 12K\0"), mm("Blackmagic", "URSA Mini Pro 12K"));
  // A top-level box claiming a huge 64-bit size ends the listing without trouble.
  EXPECT_FALSE(read_bytes(iso_box("ftyp", "isom") + be32s(1) + "moov" + std::string(8, '\xFF')));
}

TEST(MediaFile, FfmpegMovieWithMakeAndModel) {
  velk::test::ScratchDir dir;
  const auto out = dir / "take.mov";
  const int rc = velk::test::run_shell(
      "command -v ffmpeg >/dev/null && ffmpeg -v error -f lavfi -i color=c=black:s=16x16:d=0.1 "
      "-metadata make=\"FUJIFILM\" -metadata model=\"X-H2S\" -movflags use_metadata_tags -y '" +
      out.string() + "'");
  // A non-zero result also covers an ffmpeg that is present but fails to write the movie, so that
  // case is skipped and not reported as a failure.
  if (rc != 0) GTEST_SKIP() << "ffmpeg is not available to build a movie";
  EXPECT_EQ(read_make_model(out), mm("FUJIFILM", "X-H2S"));
}

}  // namespace
}  // namespace offload_core::media
