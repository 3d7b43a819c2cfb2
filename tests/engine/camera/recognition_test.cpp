/*
 * Checks camera recognition from end to end on card folders built in a scratch directory. Small
 * helpers write photos with EXIF, Sony metadata and marker folders; detect_at_root_with then
 * climbs from a start folder towards the volume root, and the whole Detection is compared, note
 * included. Later tests take single parts: the climb, the volume root rules, the quick structure
 * test and the sampling of photos. Passing the mount points in by hand keeps results independent
 * of the machine.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "../exif/exif_bytes.h"
#include "engine/camera/media_sampling.h"
#include "engine/camera/recognition.h"
#include "engine/camera/volume_root.h"
#include "engine/clips/eligibility.h"
#include "support/scratch.h"

namespace offload_core::camera {

// GoogleTest finds this through the namespace of Detection, so it must stay outside the unnamed
// namespace below. Without it a failed comparison would print the raw bytes of the object.
void PrintTo(const Detection& d, std::ostream* os) {
  *os << "{'" << d.label << "', " << confidence_name(d.confidence) << ", code "
      << (d.model_code ? "'" + *d.model_code + "'" : "none") << ", register " << d.needs_registration << ", card "
      << d.is_card << ", '" << d.note << "'}";
}

namespace {

namespace fs = std::filesystem;
using velk::test::write_file;

// Built on the first call and then shared by the tests; it is const, so no test can change what
// another one sees.
const registry::CameraRegistry& builtin() {
  static const auto r = registry::CameraRegistry::builtin();
  return r;
}

// Make and model go into the EXIF block, which is what the "read from EXIF" expectations depend
// on.
std::string photo(const std::string& make, const std::string& model) {
  return velk::test::jpeg_with_exif(velk::test::tiff_make_model(make, model));
}

// The model goes in without XML escaping, so it must not contain quotes or ampersands. The
// attribute is spelled just as the reader needs it, with double quotes and no blanks around the
// equals sign.
std::string mediapro(const std::string& model) {
  return "<?xml version=\"1.0\"?>\n<MediaProfile><Properties>\n<Device manufacturer=\"Sony\" modelName=\"" + model +
         "\" serialNo=\"42\"/></Properties></MediaProfile>\n";
}

void mkdirs(const fs::path& p) { fs::create_directories(p); }

// The 4 KiB AppleDouble companion a Mac writes beside a file on a FAT card:
// extended attributes and resource fork, no picture and no EXIF.
std::string apple_double_stub() {
  // The length is given because the text starts with a zero byte and would otherwise be taken as
  // empty: 8 bytes of header and 16 of padded name make 24.
  std::string s("\0\x05\x16\x07\0\x02\0\0Mac OS X        ", 24);
  s.resize(4096, '\0');
  return s;
}

// A card folder holding these folders and these (one-byte) files.
fs::path make_card(const fs::path& card, const std::vector<std::string>& folders,
                   const std::vector<std::string>& files) {
  // The root is made first, so a card with no folders and no files still exists. Parents of a
  // listed file need no entry of their own, as write_file has to create them.
  mkdirs(card);
  for (const auto& f : folders) mkdirs(card / f);
  for (const auto& f : files) write_file(card / f, "x");
  return card;
}

// The two flags stand next to each other, needs_registration before is_card; swapping them in a
// row would still compile.
Detection found(std::string label, Confidence c, std::optional<std::string> code, bool reg, bool card, std::string note) {
  return Detection{std::move(label), c, std::move(code), reg, card, std::move(note)};
}

// One fixture card per row of the recognition findings, built fresh and
// recognised with its own root as the volume root.
TEST(CameraRecognition, GoldenCardTable) {
  // The name also serves as the card's folder name, so it must be unique and free of slashes. A
  // reworded note fails its row, since the whole Detection is compared.
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> build;
    Detection want;
  };
  const auto H = Confidence::High, M = Confidence::Medium, L = Confidence::Low;
  const std::vector<Row> rows = {
      {"sony known model",
       [](const fs::path& c) { write_file(c / "PRIVATE/M4ROOT/MEDIAPRO.XML", mediapro("ILCE-7M4")); },
       found("Sony-A7IV", H, "ILCE-7M4", false, true,
             "model 'ILCE-7M4' read from card metadata, known as 'Sony-A7IV'")},
      {"sony unregistered model",
       [](const fs::path& c) { write_file(c / "PRIVATE/M4ROOT/MEDIAPRO.XML", mediapro("ILME-FX6V")); },
       found("Sony-ILME-FX6V", M, "ILME-FX6V", true, true,
             "camera 'ILME-FX6V' is not registered yet - please give it a name")},
      {"sony code with a blank",
       [](const fs::path& c) { write_file(c / "PRIVATE/M4ROOT/MEDIAPRO.XML", mediapro("ILCE 7M4")); },
       found("Sony-ILCE-7M4", M, "ILCE 7M4", true, true,
             "camera 'ILCE 7M4' is not registered yet - please give it a name")},
      {"sony clip files read in path order",
       [](const fs::path& c) {
         // This file has no Device, so the clip files are asked next. The second clip is written
         // first, which shows that path order decides and not the order of creation.
         write_file(c / "PRIVATE/M4ROOT/MEDIAPRO.XML", "<MediaProfile/>");
         write_file(c / "PRIVATE/M4ROOT/CLIP/C0002M01.XML", mediapro("ILME-FX3"));
         write_file(c / "PRIVATE/M4ROOT/CLIP/C0001M01.XML", mediapro("ILCE-7M4"));
       },
       found("Sony-A7IV", H, "ILCE-7M4", false, true,
             "model 'ILCE-7M4' read from card metadata, known as 'Sony-A7IV'")},
      {"XDROOT without a model", [](const fs::path& c) { mkdirs(c / "PRIVATE/XDROOT/Clip"); },
       found("Sony-FX", M, std::nullopt, false, true, "Sony card, no model in metadata")},
      {"M4ROOT without a model, beside DCIM",
       [](const fs::path& c) {
         mkdirs(c / "PRIVATE/M4ROOT/CLIP");
         // The Canon folder is a decoy: Sony's own structure has to win over a DCIM marker.
         mkdirs(c / "DCIM/100CANON");
       },
       found("Sony", M, std::nullopt, false, true, "Sony card, no model in metadata")},
      {"P2 with empty CLIP and VIDEO",
       [](const fs::path& c) {
         // Both folders are empty, so the structure alone must give Panasonic, again ahead of the
         // Canon marker under DCIM.
         mkdirs(c / "CONTENTS/CLIP");
         mkdirs(c / "CONTENTS/VIDEO");
         mkdirs(c / "DCIM/100CANON");
       },
       found("Panasonic", M, std::nullopt, false, true, "Panasonic P2 CONTENTS/ structure")},
      {"P2 with clip XML",
       [](const fs::path& c) {
         write_file(c / "LASTCLIP.TXT", "0001AB");
         // The label drops the AJ- prefix. The model code stays empty and the confidence Medium
         // even though a model was read.
         write_file(c / "CONTENTS/CLIP/0001AB.XML", "<P2Main><ModelName>AJ-PX270</ModelName></P2Main>");
       },
       found("Panasonic-PX270", M, std::nullopt, false, true, "Panasonic P2 CONTENTS/ structure")},
      {"Canon XF with clip XML",
       [](const fs::path& c) {
         // The prefixed element and its blanks are accepted, and the Canon rule turns EOS C70 into
         // Canon-C70.
         write_file(c / "CONTENTS/CLIPS001/A001C001.XML", "<x:ModelName> EOS C70 </x:ModelName>");
       },
       found("Canon-C70", M, std::nullopt, false, true,
             "Canon Cinema EOS CONTENTS/CLIPS structure, model from clip XML")},
      {"Canon XF without metadata", [](const fs::path& c) { mkdirs(c / "CONTENTS/CLIPS001"); },
       found("Canon", M, std::nullopt, false, true, "Canon Cinema EOS CONTENTS/CLIPS structure")},
      {"empty CONTENTS", [](const fs::path& c) { mkdirs(c / "CONTENTS"); },
       found("Source_01", L, std::nullopt, false, true, "CONTENTS/ card, maker not determined")},
      {"RED clip folder", [](const fs::path& c) { mkdirs(c / "A001_C001.RDC"); },
       found("RED", H, std::nullopt, false, true, "RED .RDC/.R3D clip structure")},
      {"Blackmagic RAW", [](const fs::path& c) { write_file(c / "A001_0101_C001.braw", "no metadata"); },
       found("Blackmagic", H, std::nullopt, false, true, "Blackmagic RAW (.braw) files present")},
      {"Insta360", [](const fs::path& c) { write_file(c / "VID_0001.insv", ""); },
       found("Insta360", H, std::nullopt, false, true, "Insta360 (.insv/.insp) files present")},
      {"ARRI", [](const fs::path& c) { write_file(c / "A001C001.ari", ""); },
       found("ARRI", M, std::nullopt, false, true, "ARRIRAW (.ari) files present")},
      {"DCIM with a maker marker", [](const fs::path& c) { write_file(c / "DCIM/100CANON/notes.txt", "x"); },
       found("Canon", M, std::nullopt, false, true, "DCIM card, maker from folder marker")},
      {"DCIM without a marker", [](const fs::path& c) { mkdirs(c / "DCIM/100MSDCF"); },
       found("Source_01", L, std::nullopt, false, true, "DCIM camera card, maker marker not recognised")},
      {"DCIM with readable photos",
       [](const fs::path& c) {
         // Two photos that agree, so the note has no count of sampled stills; that clause appears
         // for mixed cards.
         write_file(c / "DCIM/100CANON/IMG_0001.JPG", photo("Canon", "Canon EOS R5"));
         write_file(c / "DCIM/100CANON/IMG_0002.JPG", photo("Canon", "Canon EOS R5"));
       },
       found("Canon-R5", H, "Canon EOS R5", false, true, "model 'Canon EOS R5' read from EXIF")},
      {"DCIM touched by a Mac",
       [](const fs::path& c) {
         // "._" companions sort before the photos they describe; a dot-folder
         // of thumbnails sorts before every camera folder.
         for (int i = 1; i <= 3; ++i) {
           const std::string n = "DSC_000" + std::to_string(i) + ".JPG";
           write_file(c / "DCIM/100NIKON" / ("._" + n), apple_double_stub());
           write_file(c / "DCIM/100NIKON" / n, photo("NIKON CORPORATION", "NIKON D90"));
           // If these were sampled the card would be mixed, three photos against three, and the
           // note would say so. The expected note has no count, so neither thumbnails nor
           // companions may be counted.
           write_file(c / "DCIM/.thumbs" / n, photo("Canon", "Canon EOS R5"));
         }
       },
       found("Nikon-D90", H, "NIKON D90", false, true, "model 'NIKON D90' read from EXIF")},
      {"DCIM photo with a damaged make",
       [](const fs::path& c) {
         // A control character stands in place of the I, so the make cannot be trusted to name a
         // label. The model is given up with it, and the folder marker decides.
         write_file(c / "DCIM/100NIKON/DSCN0001.JPG", photo("N\fKON CORPORATION", "E775"));
       },
       found("Nikon", M, std::nullopt, false, true, "DCIM card, maker from folder marker")},
      {"loose NEF files", [](const fs::path& c) { write_file(c / "DSC_0001.NEF", "unreadable raw data"); },
       found("Nikon", L, std::nullopt, false, false, "distinctive RAW files present")},
      {"loose photos with a make and model",
       [](const fs::path& c) { write_file(c / "a.jpg", photo("FUJIFILM", "X-T5")); },
       found("Fujifilm-XT5", H, "X-T5", false, false, "model 'X-T5' read from EXIF")},
      {"plain folder", [](const fs::path& c) { write_file(c / "notes.txt", "hello"); },
       found("Source_01", L, std::nullopt, false, false,
             "no known camera signature on the card; filing under Source_01")},
  };
  velk::test::ScratchDir dir;
  for (const auto& row : rows) {
    const fs::path card = dir / row.name;
    mkdirs(card);
    row.build(card);
    // The card is its own volume root, so the climb ends there and nothing in the scratch
    // directory's parents can affect the row.
    EXPECT_EQ(detect_at_root_with(card, builtin(), {card.string()}), row.want) << row.name;
  }
}

TEST(CameraRecognition, EachDcimMakerMarker) {
  // The DCIM folders stay empty, so no photo can settle the maker and the folder name has to do
  // it, at Medium confidence.
  const std::vector<std::pair<std::string, std::string>> markers = {
      {"100EOS5D", "Canon"},  {"100NCZ_6", "Nikon"},   {"100NIKON", "Nikon"}, {"100_PANA", "Panasonic"},
      {"100FUJI", "Fujifilm"}, {"100GOPRO", "GoPro"}, {"DJI_001", "DJI"},   {"Camera01", "Insta360"},
      {"INSTA360", "Insta360"},
  };
  velk::test::ScratchDir dir;
  for (const auto& [folder, maker] : markers) {
    const fs::path card = dir / folder;
    mkdirs(card / "DCIM" / folder);
    const Detection d = detect_at_root_with(card, builtin(), {card.string()});
    EXPECT_EQ(d.label, maker) << folder;
    EXPECT_EQ(d.confidence, Confidence::Medium) << folder;
  }
}

TEST(CameraRecognition, WalkStopsAtTheCardRoot) {
  velk::test::ScratchDir dir;
  const fs::path card = dir / "CARD";
  // A text file keeps the start folder from being empty while giving no photo to read.
  write_file(card / "DCIM/100CANON/readme.txt", "not media");
  // The climb goes from 100CANON over DCIM to CARD, where the DCIM structure is recognised.
  const Detection from_inside = detect_at_root_with(card / "DCIM/100CANON", builtin(), {card.string()});
  EXPECT_EQ(from_inside.label, "Canon");
  EXPECT_EQ(from_inside.note, "DCIM card, maker from folder marker");

  // A folder inside a card that has photos of its own is decided there, not as a card.
  write_file(card / "DCIM/100CANON/IMG_0001.JPG", photo("Canon", "Canon EOS R6"));
  const Detection photos = detect_at_root_with(card / "DCIM/100CANON", builtin(), {card.string()});
  EXPECT_EQ(photos.label, "Canon-R6");
  EXPECT_FALSE(photos.is_card);

  // Markers above the volume root are never reached: the walk stops at the card.
  mkdirs(dir / "PRIVATE/M4ROOT/CLIP");
  const fs::path plain = dir / "PLAIN";
  write_file(plain / "sub/notes.txt", "x");
  // The climb from sub ends at PLAIN, one level below the folder that now holds the Sony markers.
  EXPECT_EQ(detect_at_root_with(plain / "sub", builtin(), {plain.string()}).label, "Source_01");
  EXPECT_EQ(detect_at_root_with(plain / "sub", builtin(), {}).label, "Sony");  // without the mount point it climbs
}

TEST(CameraRecognition, VolumeRoots) {
  // With an empty mount list the path alone decides. One name below /Volumes or /mnt is a root,
  // while /media and /run/media need a user folder in between, so /media/op is not one. A trailing
  // slash makes no difference.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/", true},          {"", true},           {"C:", true},         {"C:\\", true},
      {"/Volumes/X/", true}, {"/Volumes", false},  {"/Users/me", false}, {"/Volumes/CARD/DCIM", false},
      {"/media/op/EOS_DIGITAL", true}, {"/media/op", false}, {"/run/media/op/CARD", true},
      {"/mnt/card", true},  {"/mnt/card/DCIM", false},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(is_volume_root(path, {}), want) << path;
  // A listed mount point counts wherever it lies, trailing slash or not; the folder above it does
  // not.
  EXPECT_TRUE(is_volume_root("/srv/cards/a/", {"/srv/cards/a"}));
  EXPECT_FALSE(is_volume_root("/srv/cards", {"/srv/cards/a"}));
  // This needs a Linux system with /proc mounted.
  EXPECT_TRUE(is_volume_root("/proc"));  // from the system's own mount table
}

TEST(CameraRecognition, CardStructureQuickTest) {
  struct Row {
    const char* name;
    std::vector<std::string> folders;
    std::vector<std::string> files;
    bool want;
  };
  // A DCIM folder is not enough: it needs a camera folder or a photo. Camera folder numbers start
  // at 100, so 099ABC does not count, nor does MISC. In the same way M4ROOT needs its Clip folder.
  // The R3D row checks that a clip is found inside a magazine folder as well.
  const std::vector<Row> rows = {
      {"DCIM with MISC and a text file", {"DCIM/MISC"}, {"DCIM/a.txt"}, false},
      {"DCIM with 100MEDIA too", {"DCIM/MISC", "DCIM/100MEDIA"}, {"DCIM/a.txt"}, true},
      {"DCIM with 099ABC", {"DCIM/099ABC"}, {}, false},
      {"DCIM holding a photo", {}, {"DCIM/IMG.JPG"}, true},
      {"M4ROOT with Clip", {"PRIVATE/M4ROOT/Clip"}, {}, true},
      {"M4ROOT without clips", {"PRIVATE/M4ROOT/THMBNL"}, {}, false},
      {"P2 video", {}, {"CONTENTS/VIDEO/0001AB.MXF"}, true},
      {"RED clip in a magazine", {}, {"A001.RDM/A001_C001.RDC/A001_C001_001.R3D"}, true},
      {"RDC folder alone", {"A001_C001.RDC"}, {}, true},
      {"braw file", {}, {"clip.braw"}, true},
      {"plain folder", {"Documents"}, {"notes.txt"}, false},
  };
  velk::test::ScratchDir dir;
  for (const auto& row : rows) {
    // The files hold a single byte, so names and places must decide, not contents.
    const fs::path card = make_card(dir / row.name, row.folders, row.files);
    EXPECT_EQ(has_card_structure(card), row.want) << row.name;
  }
}

// A card copied to a case-sensitive drive keeps whatever case the copy gave
// its marker folders; detection, the quick test and the media-only rules
// must still agree about what it is.
TEST(CameraRecognition, MarkerFoldersMatchCaseBlindEverywhere) {
  struct Row {
    const char* name;
    std::vector<std::string> folders;
    std::vector<std::string> files;
    const char* label;
    bool media_only_refused;
  };
  // The P2 and XF rows are the ones where media-only copying is refused; the Sony and DCIM rows
  // allow it. Three separate pieces of code are asked about the same card, so a marker compared by
  // exact case in one of them fails here.
  const std::vector<Row> rows = {
      {"p2", {"contents/clip"}, {"contents/video/0001AB.MXF"}, "Panasonic", true},
      {"xf", {}, {"Contents/Clips001/AA0001/AA000101.MXF"}, "Canon", true},
      {"sony", {"private/m4root/clip"}, {}, "Sony", false},
      {"sony fx", {"Private/XdRoot/CLIP"}, {}, "Sony-FX", false},
      {"dcim", {"dcim/100CANON"}, {}, "Canon", false},
  };
  velk::test::ScratchDir dir;
  for (const auto& row : rows) {
    const fs::path card = make_card(dir / row.name, row.folders, row.files);
    const Detection d = detect_at_root_with(card, builtin(), {card.string()});
    EXPECT_EQ(d.label, row.label) << row.name;
    EXPECT_TRUE(d.is_card) << row.name;
    EXPECT_TRUE(has_card_structure(card)) << row.name;
    // A value returned here is the refusal; an empty result means the card may be copied that way.
    EXPECT_EQ(clips::eligibility_for(card, true).has_value(), row.media_only_refused) << row.name;
  }
}

TEST(MediaSampling, SamplesThreePerFolderAndTwelveInAll) {
  velk::test::ScratchDir dir;
  // Two photos of model B at the top, then five folders of ten photos of model A:
  // 2 + 3 + 3 + 3 + 1 samples, so A wins 10 of 12.
  for (int i = 0; i < 2; ++i) write_file(dir / ("top" + std::to_string(i) + ".jpg"), photo("Leica Camera AG", "B"));
  // The limit of twelve is reached after one photo from 103LEICA, so 104LEICA is never sampled.
  // Without limits the note would count 52 stills instead of 12.
  for (int f = 0; f < 5; ++f) {
    for (int i = 0; i < 10; ++i) {
      write_file(dir / ("10" + std::to_string(f) + "LEICA") / ("L" + std::to_string(i) + ".JPG"),
                 photo("Leica Camera AG", "A"));
    }
  }
  const auto d = detect_from_media(dir.path(), builtin());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->label, "Leica-A");
  EXPECT_EQ(d->note, "model 'A' read from EXIF (10 of 12 sampled stills; mixed-model card, majority wins)");
  EXPECT_EQ(stills_in(dir / "100LEICA", 3).size(), 3u);
  // The first still is L0.JPG, so the three are taken in name order rather than in the order the
  // disk lists them.
  EXPECT_EQ(stills_in(dir / "100LEICA", 3).front().filename(), "L0.JPG");
}

TEST(MediaSampling, MajorityWithRegistryLabel) {
  velk::test::ScratchDir dir;
  // The odd one out lies at the top and is sampled first, so a rule that took the first model
  // found would answer A7III's code instead of the majority.
  write_file(dir / "a.jpg", photo("SONY", "ILCE-7M3"));
  for (int i = 0; i < 3; ++i) write_file(dir / "100MSDCF" / ("DSC" + std::to_string(i) + ".JPG"), photo("SONY", "ILCE-7M4"));
  const auto d = detect_from_media(dir.path(), builtin());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->label, "Sony-A7IV");
  // The count clause comes before the registry name, and three of four is enough for High
  // confidence.
  EXPECT_EQ(d->note,
            "model 'ILCE-7M4' read from EXIF (3 of 4 sampled stills; mixed-model card, majority wins), known as "
            "'Sony-A7IV'");
  EXPECT_EQ(d->confidence, Confidence::High);
  EXPECT_TRUE(d->is_card);
}

TEST(MediaSampling, TiesGoToTheNewestThenToTheLaterSeen) {
  velk::test::ScratchDir dir;
  // Read once, so that all four files can be given exactly the same time below.
  const auto now = fs::file_time_type::clock::now();
  write_file(dir / "a1.jpg", photo("Canon", "Canon EOS R5"));
  write_file(dir / "a2.jpg", photo("Canon", "Canon EOS R5"));
  write_file(dir / "b" / "b1.jpg", photo("Canon", "Canon EOS R6"));
  write_file(dir / "b" / "b2.jpg", photo("Canon", "Canon EOS R6"));
  // Files written one after another would differ slightly in time, and the newest would win before
  // the rule for full ties was reached.
  for (const char* f : {"a1.jpg", "a2.jpg", "b/b1.jpg", "b/b2.jpg"}) fs::last_write_time(dir / f, now - std::chrono::hours(2));
  // Equal counts and times: the model first seen later wins.
  EXPECT_EQ(detect_from_media(dir.path(), builtin())->label, "Canon-R6");
  // A newer file makes R5 win.
  fs::last_write_time(dir / "a1.jpg", now);
  // The counts are still two against two; one newer file is enough to turn the result.
  EXPECT_EQ(detect_from_media(dir.path(), builtin())->label, "Canon-R5");
}

TEST(MediaSampling, NothingReadableGivesNoFinding) {
  velk::test::ScratchDir dir;
  // A valid start of an MP4 with an empty data box and no movie box, so there is nowhere to read a
  // make or model from.
  const std::string bare_mp4 = velk::test::iso_box("ftyp", "isom" + std::string(4, '\0')) + velk::test::iso_box("mdat", "");
  write_file(dir / "GX010001.MP4", bare_mp4);
  write_file(dir / "GX010002.MP4", bare_mp4);
  EXPECT_FALSE(detect_from_media(dir.path(), builtin()));
  // A make alone is used as the key.
  write_file(dir / "x" / "a.jpg", velk::test::jpeg_with_exif(velk::test::tiff_make_model("Canon", std::nullopt)));
  // The two videos are still there and must not count against the photo. With no model, the make
  // takes its place in both the label and the model code, which gives Canon-Canon.
  const auto d = detect_from_media(dir.path(), builtin());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->label, "Canon-Canon");
  EXPECT_EQ(d->model_code, "Canon");
}

}  // namespace
}  // namespace offload_core::camera
