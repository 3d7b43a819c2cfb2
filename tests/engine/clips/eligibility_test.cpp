/*
 * Builds small card trees in a scratch folder and checks how a card is judged from file and folder
 * names alone, since the files hold placeholder text. Contents turns a setting's text into a
 * choice, eligibility_for returns either nothing or a refusal sentence, and card_has_media reports
 * found, none or undecided. The table tests pass every row through make_card into a fresh
 * ScratchDir, so one row cannot influence the next. The refusal sentences are compared whole,
 * which makes their wording part of what is tested.
 */
#include "engine/clips/eligibility.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/clips/card_media.h"
#include "engine/clips/contents.h"
#include "support/scratch.h"

namespace offload_core::clips {
namespace {

namespace fs = std::filesystem;
using velk::test::ScratchDir;
using velk::test::write_file;

// Each prefix ends in "found " because the refusal is this text followed directly by the path that
// proved the structure. A change to the product wording has to be repeated here.
constexpr const char* kP2 =
    "Panasonic P2 and Canon XF cards keep their CONTENTS structure, because a clip's video, audio and metadata "
    "are separate files that belong together - found ";
constexpr const char* kRed = "RED cards keep their structure, because the .RDC folder is the clip - found ";
constexpr const char* kAvchd =
    "AVCHD cards keep their structure, because spanned clips depend on the BDMV index - found ";
constexpr const char* kBlackmagic =
    "Blackmagic cards keep their structure, so the Proxy folder and sidecars stay beside the clips - found ";

TEST(Contents, ParseAndDescribe) {
  // Letter case and surrounding whitespace are ignored, including the multi-byte lead of the last
  // entry.
  for (const char* media : {"media", " Media ", "CLIPS", "clips\n", "\xE3\x80\x80media\t"})
    EXPECT_EQ(Contents::parse(media), Contents::MediaOnly) << media;
  // Full is the fallback: empty or unknown text gives it, and near misses such as "medias" do not
  // count as the accepted word.
  for (const char* full : {"full", "", "clip", "medias", "media only"})
    EXPECT_EQ(Contents::parse(full), Contents::Full) << full;
  EXPECT_TRUE(Contents::parse("media").media_only());

  // describe takes the raw text, not the parsed value, so it can tell "media" from "clips"
  // although both parse to MediaOnly.
  EXPECT_EQ(Contents::describe(" MEDIA "), "media only");
  EXPECT_EQ(Contents::describe("Clips"), "clips & photos");
  for (const char* other : {"full", "", "anything"}) EXPECT_EQ(Contents::describe(other), "full structure");
}

// A card tree made of the given files (empty folders end in "/").
void make_card(const fs::path& root, const std::vector<std::string>& entries) {
  // The root is created even for an empty list. The empty-card case needs this, because a root
  // that does not exist gives Undecided instead of None.
  fs::create_directories(root);
  for (const auto& e : entries) {
    // The trailing slash is the only thing that separates a folder from a file: "CONTENTS/" makes
    // an empty folder, "CONTENTS" a plain file, and the cases below use both.
    if (e.ends_with("/"))
      fs::create_directories(root / e);
    else
      write_file(root / e, "x");
  }
}

TEST(Eligibility, StructureCardsAreRefusedNamingTheProof) {
  // A refusal quotes the path as spelled on the card, so lower-case folders stay lower-case in the
  // sentence. Where two clips qualify, the expected one is 0001AB.MXF although 0002AB.MXF is
  // written first, so the answer must not follow creation order. Sidecars alone, such as .RMD or
  // .CPI files, prove nothing and give nullopt. An empty PROXY folder is enough for a Blackmagic
  // refusal, but "Proxies" is not.
  struct Case {
    std::vector<std::string> card;
    std::optional<std::string> refusal;
  } cases[] = {
      // P2 and XF
      {{"CONTENTS/VIDEO/0002AB.MXF", "CONTENTS/VIDEO/0001AB.MXF"}, std::string(kP2) + "CONTENTS/VIDEO/0001AB.MXF"},
      {{"CONTENTS/AUDIO/0001AB00.MXF"}, std::string(kP2) + "CONTENTS/AUDIO/0001AB00.MXF"},
      {{"CONTENTS/CLIP/0001AB.XML"}, std::string(kP2) + "CONTENTS/CLIP/0001AB.XML"},
      {{"CONTENTS/CLIPS001/AA0001/AA000101.MXF"}, std::string(kP2) + "CONTENTS/CLIPS001/AA0001/AA000101.MXF"},
      {{"CONTENTS/clips002/AA0002/AA000201.mxf"}, std::string(kP2) + "CONTENTS/clips002/AA0002/AA000201.mxf"},
      {{"contents/video/0001AB.MXF"}, std::string(kP2) + "contents/video/0001AB.MXF"},
      {{"CONTENTS/"}, std::nullopt},
      {{"CONTENTS"}, std::nullopt},  // a plain file
      {{"CONTENTS/VIDEO/readme.txt", "CONTENTS/ICON/0001AB.BMP"}, std::nullopt},
      // P2 is tested before RED
      {{"CONTENTS/VIDEO/0001AB.MXF", "A001_C001_001.R3D"}, std::string(kP2) + "CONTENTS/VIDEO/0001AB.MXF"},
      // RED
      {{"A001_C001.RDC/A001_C001_001.R3D"}, std::string(kRed) + "A001_C001.RDC/A001_C001_001.R3D"},
      {{"A001.RDM/A001_C001.RDC/A001_C001_001.R3D", "A001.RDM/A001_C001.RDC/A001_C001.RMD"},
       std::string(kRed) + "A001.RDM/A001_C001.RDC/A001_C001_001.R3D"},
      {{"A001_C001_001.r3d"}, std::string(kRed) + "A001_C001_001.r3d"},
      {{"A001_C001.RDC/A001_C001.RMD"}, std::nullopt},
      // AVCHD, its four locations
      {{"PRIVATE/AVCHD/BDMV/STREAM/00000.MTS"}, std::string(kAvchd) + "PRIVATE/AVCHD/BDMV/STREAM/00000.MTS"},
      {{"AVCHD/BDMV/STREAM/00003.MTS"}, std::string(kAvchd) + "AVCHD/BDMV/STREAM/00003.MTS"},
      {{"BDMV/STREAM/00001.m2ts"}, std::string(kAvchd) + "BDMV/STREAM/00001.m2ts"},
      {{"PRIVATE/BDMV/STREAM/00000.MTS"}, std::string(kAvchd) + "PRIVATE/BDMV/STREAM/00000.MTS"},
      {{"PRIVATE/AVCHD/BDMV/STREAM/00000.CPI", "PRIVATE/AVCHD/BDMV/INDEX.BDM"}, std::nullopt},
      // Blackmagic
      {{"A001_0101_C001.braw"}, std::string(kBlackmagic) + "A001_0101_C001.braw"},
      {{"A001/A001_0101_C001.braw"}, std::string(kBlackmagic) + "A001/A001_0101_C001.braw"},
      {{"Proxy/A001_0101_C001.mp4"}, std::string(kBlackmagic) + "Proxy/"},
      {{"PROXY/"}, std::string(kBlackmagic) + "PROXY/"},
      {{"Proxies/A001_0101_C001.mp4"}, std::nullopt},
      // Cards of other makes
      {{"DCIM/100MEDIA/GX010001.MP4", "PRIVATE/M4ROOT/CLIP/C0001.MP4"}, std::nullopt},
  };
  // The failure messages use card.front(), so a row in this table needs at least one entry.
  for (const auto& c : cases) {
    ScratchDir dir;
    make_card(dir / "card", c.card);
    EXPECT_EQ(eligibility_for(dir / "card", true), c.refusal) << c.card.front();
    // The same tree must pass when the flag is false, which shows that the refusal depends on the
    // flag as well as on the card.
    EXPECT_EQ(eligibility_for(dir / "card", false), std::nullopt) << c.card.front();
  }
}

// The per-format tests return just the proving path relative to the card, without the sentence,
// and nullopt for a card of another format. A card folder that is missing is not refused either.
TEST(Eligibility, QuickTestsAnswerWithoutSentence) {
  ScratchDir dir;
  make_card(dir / "card", {"A001_C001.RDC/A001_C001_001.R3D"});
  EXPECT_EQ(red_has_clips(dir / "card"), "A001_C001.RDC/A001_C001_001.R3D");
  EXPECT_EQ(contents_has_clips(dir / "card"), std::nullopt);
  EXPECT_EQ(eligibility_for(dir / "missing card", true), std::nullopt);
}

TEST(CardMedia, AnswersFoundNoneOrUndecided) {
  // The limit is inclusive: with a limit of 3, three non-media files still give None, while a
  // fourth leaves the answer Undecided. Media names inside .Trashes or starting with "._" do not
  // count as footage.
  struct Case {
    std::vector<std::string> card;
    std::uint64_t limit;
    CardMedia answer;
  } cases[] = {
      {{"DCIM/100MEDIA/GX010001.MP4"}, 20000, CardMedia::Found},
      {{"PRIVATE/M4ROOT/MEDIAPRO.XML", "PRIVATE/M4ROOT/STATUS.BIN"}, 20000, CardMedia::None},
      {{".Trashes/501/C0001.MP4", "._C0001.MP4", "notes.txt"}, 20000, CardMedia::None},
      {{}, 20000, CardMedia::None},
      {{"a.txt", "b.txt", "c.txt", "d.txt"}, 3, CardMedia::Undecided},
      {{"a.txt", "b.txt", "c.txt"}, 3, CardMedia::None},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    make_card(dir / "card", c.card);
    EXPECT_EQ(card_has_media(dir / "card", c.limit), c.answer) << c.card.size() << " entries, limit " << c.limit;
  }
}

// None would claim that the card was looked through, so a root that cannot be listed, whether a
// plain file or missing, has to give Undecided.
TEST(CardMedia, UnreadableRootIsUndecided) {
  ScratchDir dir;
  write_file(dir / "card", "a plain file, not a folder");
  EXPECT_EQ(card_has_media(dir / "card", 20000), CardMedia::Undecided);
  EXPECT_EQ(card_has_media(dir / "missing", 20000), CardMedia::Undecided);
}

TEST(CardMedia, LinksAreNotFollowed) {
  ScratchDir dir;
  make_card(dir / "elsewhere", {"C0001.MP4"});
  make_card(dir / "card", {"README.TXT"});
  // The only clip is reachable solely through this link, so None proves that the search did not
  // enter it.
  fs::create_directory_symlink(dir / "elsewhere", dir / "card" / "LINKED");
  EXPECT_EQ(card_has_media(dir / "card", 20000), CardMedia::None);
}

}  // namespace
}  // namespace offload_core::clips
