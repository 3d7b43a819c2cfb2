/*
 * Checks how a card's files are given their new places. In media-only mode plan_for files the
 * footage flat under one folder, takes sidecars along with the clip whose stem they start with,
 * numbers clashing names and records what stays on the card; in full mode every file it plans
 * keeps its path. paths_table and decision_line then turn the finished plan into the table and the
 * one-line summary that people read. Most tests go through the fixture, which builds the card on
 * disk first.
 */
#include "engine/clips/clip_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scratch.h"

namespace offload_core::clips {
namespace {

namespace fs = std::filesystem;
using velk::test::ScratchDir;
using velk::test::write_file;

// Makes the card tree on disk and plans it, the listing in the given order.
class PlanTest : public ::testing::Test {
 protected:
  velk::Result<ClipPlan> plan(const std::vector<std::string>& files, bool media_only = true) {
    std::vector<fs::path> listing;
    for (const auto& f : files) {
      write_file(dir_ / "card" / f, "x");
      listing.emplace_back(f);
    }
    // Needed when the list of files is empty, as no write_file call has then made the card folder.
    fs::create_directories(dir_ / "card");
    return plan_for(dir_ / "card", listing, media_only);
  }
  // Uses EXPECT because ASSERT needs a function returning void. After a failure it hands back an
  // empty plan, so the test goes on and reports its own mismatches instead of reading a missing
  // value.
  ClipPlan ok_plan(const std::vector<std::string>& files, bool media_only = true) {
    auto result = plan(files, media_only);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
    return result.ok() ? *result : ClipPlan{};
  }
  // GoogleTest builds a new fixture for each test, so no test sees another's files.
  ScratchDir dir_;
};

TEST_F(PlanTest, SonyCardGoldenTableAndLine) {
  auto p = ok_plan({"PRIVATE/M4ROOT/CLIP/C0001.MP4", "PRIVATE/M4ROOT/CLIP/C0001M01.XML",
                    "PRIVATE/M4ROOT/THMBNL/C0001T01.JPG", "PRIVATE/M4ROOT/MEDIAPRO.XML"});
  // The MP4 and the JPG are the two media files. The XML beside the clip is placed too, as its
  // name starts with the stem C0001, which gives 3 placed and 3 - 2 = 1 beside them. MEDIAPRO.XML
  // starts with no clip's stem and is left.
  EXPECT_EQ(p.media, 2u);
  EXPECT_EQ(p.placed, 3u);
  EXPECT_EQ(p.left, std::vector<std::string>{"PRIVATE/M4ROOT/MEDIAPRO.XML"});
  EXPECT_TRUE(p.renamed_bundles.empty());
  // Rows are sorted by original path, with the files left on the card in a section of their own at
  // the end.
  EXPECT_EQ(paths_table(p),
            "# Velk - Media only: where each file from the card was filed. original\tnew\n"
            "PRIVATE/M4ROOT/CLIP/C0001.MP4\tC0001.MP4\n"
            "PRIVATE/M4ROOT/CLIP/C0001M01.XML\tC0001M01.XML\n"
            "PRIVATE/M4ROOT/THMBNL/C0001T01.JPG\tthumbs/C0001T01.JPG\n"
            "# 1 file(s) left on the card, by choice (Media only)\n"
            "PRIVATE/M4ROOT/MEDIAPRO.XML\t(left on the card)\n");
  EXPECT_EQ(decision_line(p),
            "media only - 2 media files flat under this folder, 1 file beside them by name; "
            "1 file left on the card by choice, named in paths.tsv");
}

TEST_F(PlanTest, SameNameInTwoFoldersIsNumbered) {
  // Listed with 101CANON first, yet 100CANON keeps the plain name: numbers follow the sorted
  // paths, not the order of the listing.
  auto p = ok_plan({"DCIM/101CANON/IMG_0001.CR3", "DCIM/100CANON/IMG_0001.CR3"});
  EXPECT_EQ(paths_table(p),
            "# Velk - Media only: where each file from the card was filed. original\tnew\n"
            "DCIM/100CANON/IMG_0001.CR3\tIMG_0001.CR3\n"
            "DCIM/101CANON/IMG_0001.CR3\tIMG_0001_2.CR3\n");
  ASSERT_EQ(p.renamed_bundles.size(), 1u);
  // The pair holds the old path and the new name, both without extension, because one entry stands
  // for a whole bundle.
  EXPECT_EQ(p.renamed_bundles[0], std::make_pair(std::string("DCIM/101CANON/IMG_0001"), std::string("IMG_0001_2")));
  EXPECT_EQ(decision_line(p),
            "media only - 2 media files flat under this folder, 0 files beside them by name; "
            "0 files left on the card by choice, named in paths.tsv");
}

TEST_F(PlanTest, NewPathsOfTypicalCards) {
  // A clip and its sidecars move as one bundle. If A and B both hold a C0001.XML, B's MOV becomes
  // C0001_2.MOV as well, though no other MOV is in its way, so that clip and sidecar still match
  // by name. A sidecar that fits two stems goes to the longer: A001_PROXY.XML belongs to
  // A001_PROXY, not to A001.
  struct Case {
    const char* what;
    std::vector<std::string> card;
    std::map<std::string, std::string> moves;
  } cases[] = {
      {"clashes ignore case", {"A/clip.mp4", "B/CLIP.MP4"}, {{"A/clip.mp4", "clip.mp4"}, {"B/CLIP.MP4", "CLIP_2.MP4"}}},
      {"different extensions alone do not clash",
       {"A/C0001.MP4", "B/C0001.MOV"},
       {{"A/C0001.MP4", "C0001.MP4"}, {"B/C0001.MOV", "C0001.MOV"}}},
      {"a shared sidecar renames the whole bundle",
       {"A/C0001.MP4", "A/C0001.XML", "B/C0001.MOV", "B/C0001.XML"},
       {{"A/C0001.MP4", "C0001.MP4"},
        {"A/C0001.XML", "C0001.XML"},
        {"B/C0001.MOV", "C0001_2.MOV"},
        {"B/C0001.XML", "C0001_2.XML"}}},
      {"numbering goes on past a taken _2",
       {"A/C0001.MP4", "B/C0001_2.MP4", "C/C0001.MP4"},
       {{"A/C0001.MP4", "C0001.MP4"}, {"B/C0001_2.MP4", "C0001_2.MP4"}, {"C/C0001.MP4", "C0001_3.MP4"}}},
      {"thumbnails never clash with footage",
       {"CLIP/C0001.JPG", "THMBNL/C0001.JPG"},
       {{"CLIP/C0001.JPG", "C0001.JPG"}, {"THMBNL/C0001.JPG", "thumbs/C0001.JPG"}}},
      {"the longest stem wins",
       {"CLIP/A001.MP4", "CLIP/A001_PROXY.MP4", "CLIP/A001_PROXY.XML", "CLIP/A001M01.XML"},
       {{"CLIP/A001.MP4", "A001.MP4"},
        {"CLIP/A001M01.XML", "A001M01.XML"},
        {"CLIP/A001_PROXY.MP4", "A001_PROXY.MP4"},
        {"CLIP/A001_PROXY.XML", "A001_PROXY.XML"}}},
      {"a sidecar takes the stem's case", {"A001.MP4", "a001.xml"}, {{"A001.MP4", "A001.MP4"}, {"a001.xml", "A001.xml"}}},
      {"files of one bundle never share a name on a case-blind drive",
       {"CLIP/A001.MP4", "CLIP/A001.xml", "CLIP/A001.XML", "CLIP/A001.mp4"},
       {{"CLIP/A001.MP4", "A001.MP4"},
        {"CLIP/A001.xml", "A001.xml"},
        {"CLIP/A001.XML", "A001_2.XML"},
        {"CLIP/A001.mp4", "A001_2.mp4"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Nothing is written here, since the plan comes from the listing alone. That lets a case hold
    // names such as A001.xml and A001.XML, which a case-blind drive could not store side by side.
    ScratchDir dir;
    std::vector<fs::path> listing(c.card.begin(), c.card.end());
    auto p = plan_for(dir.path(), listing, true);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->moves, c.moves);
    // Every file of these cards is placed, so the count and the map must agree and nothing may be
    // left.
    EXPECT_EQ(p->placed, p->moves.size());
    EXPECT_TRUE(p->left.empty());
  }
}

TEST_F(PlanTest, DotFilesAndStrayFilesStayOnTheCard) {
  // A leading dot outweighs the rest of the name: ._C0001.MP4 is not counted as media, and
  // .C0001.XML is not taken as a sidecar of C0001.
  auto p = ok_plan({".DS_Store", "CLIP/._C0001.MP4", "CLIP/C0001.MP4", "CLIP/INDEX.BIN", "MISC/notes.txt",
                    "CLIP/.C0001.XML"});
  EXPECT_EQ(p.media, 1u);
  EXPECT_EQ(p.moves, (std::map<std::string, std::string>{{"CLIP/C0001.MP4", "C0001.MP4"}}));
  // The plan keeps the left files in listing order, while the table below sorts them, so
  // .C0001.XML moves up ahead of ._C0001.MP4 ('C' sorts before '_').
  EXPECT_EQ(p.left, (std::vector<std::string>{".DS_Store", "CLIP/._C0001.MP4", "CLIP/INDEX.BIN", "MISC/notes.txt",
                                              "CLIP/.C0001.XML"}));
  EXPECT_EQ(paths_table(p),
            "# Velk - Media only: where each file from the card was filed. original\tnew\n"
            "CLIP/C0001.MP4\tC0001.MP4\n"
            "# 5 file(s) left on the card, by choice (Media only)\n"
            ".DS_Store\t(left on the card)\n"
            "CLIP/.C0001.XML\t(left on the card)\n"
            "CLIP/._C0001.MP4\t(left on the card)\n"
            "CLIP/INDEX.BIN\t(left on the card)\n"
            "MISC/notes.txt\t(left on the card)\n");
}

TEST_F(PlanTest, FullStructureMapsEveryFileToItself) {
  auto p = ok_plan({"A001_C001.RDC/A001_C001_001.R3D", ".DS_Store", "DCIM\\odd.MP4"}, false);
  EXPECT_FALSE(p.media_only);
  EXPECT_EQ(p.moves, (std::map<std::string, std::string>{{"A001_C001.RDC/A001_C001_001.R3D",
                                                          "A001_C001.RDC/A001_C001_001.R3D"},
                                                         {".DS_Store", ".DS_Store"},
                                                         {"DCIM\\odd.MP4", "DCIM\\odd.MP4"}}));
  EXPECT_TRUE(p.left.empty());
  // Counts cannot be negative, so a sum of zero shows that each of the three is zero. In full mode
  // they stay unused, although the moves are filled in.
  EXPECT_EQ(p.placed + p.media + p.renamed_bundles.size(), 0u);
  EXPECT_EQ(paths_table(p).substr(0, paths_table(p).find('\n')),
            "# Velk - Full card structure: where each file from the card was filed. original\tnew");
}

TEST_F(PlanTest, RefusalNamesTheProof) {
  // The same path is accepted in full mode by the test above; only media-only mode refuses it,
  // since filing flat would take the clip's folder apart.
  auto red = plan({"A001_C001.RDC/A001_C001_001.R3D"});
  ASSERT_FALSE(red.ok());
  EXPECT_EQ(red.error().kind, velk::ErrorKind::InvalidInput);
  EXPECT_EQ(red.error().message,
            "RED cards keep their structure, because the .RDC folder is the clip - found A001_C001.RDC/A001_C001_001.R3D");
}

// A name holding a line break or a TAB is filed like any other, and the
// table gives it one line of its own; a name whose bytes are not UTF-8
// (two such would read the same) is in no plan: the run does not copy it.
TEST_F(PlanTest, EveryFileKeepsToItsLineInThePathsTable) {
  const std::vector<std::string> card = {"CLIP/C0001.MP4",  "CLIP/C0001\tM01.XML", "CLIP/C0002\n.MP4",
                                         "CLIP/\xFF.MP4",   "CLIP/\xFE.MP4",       "MISC/car\rriage.txt"};
  auto p = ok_plan(card);
  // C0001.MP4 and the name with the line break. The two names that are not UTF-8 are neither
  // placed nor listed as left.
  EXPECT_EQ(p.media, 2u);
  // Sorting uses the raw names and escaping comes after it: a TAB sorts before '.', so the XML row
  // comes first, whereas the backslash of its escaped form would sort after the dot.
  EXPECT_EQ(paths_table(p),
            "# Velk - Media only: where each file from the card was filed. original\tnew\n"
            "CLIP/C0001\\tM01.XML\tC0001\\tM01.XML\n"
            "CLIP/C0001.MP4\tC0001.MP4\n"
            "CLIP/C0002\\n.MP4\tC0002\\n.MP4\n"
            "# 1 file(s) left on the card, by choice (Media only)\n"
            "MISC/car\\rriage.txt\t(left on the card)\n");
  auto full = ok_plan(card, false);
  // Six names less the two that are not UTF-8. Either of those would read as U+FFFD followed by
  // .MP4, so both would claim one key in the map.
  EXPECT_EQ(full.moves.size(), 4u);
  EXPECT_FALSE(full.moves.contains("CLIP/\xEF\xBF\xBD.MP4"));
}

TEST(StemOf, TextBeforeTheLastDot) {
  EXPECT_EQ(stem_of("clip.tar.mp4"), "clip.tar");
  EXPECT_EQ(stem_of("C0001.MP4"), "C0001");
  // An empty extension still leaves a stem, but an empty stem, as in ".mp4", gives none.
  EXPECT_EQ(stem_of("clip."), "clip");
  EXPECT_EQ(stem_of(".mp4"), std::nullopt);
  EXPECT_EQ(stem_of("README"), std::nullopt);
}

TEST(DecisionLine, SingularAndPlural) {
  // decision_line reads only the plan's fields, so no card is needed. The files beside the media
  // are placed minus media: 2 - 1 = 1 here and 5 - 3 = 2 below. Zero takes the plural.
  ClipPlan one;
  one.media_only = true;
  one.media = 1;
  one.placed = 2;
  EXPECT_EQ(decision_line(one),
            "media only - 1 media file flat under this folder, 1 file beside them by name; "
            "0 files left on the card by choice, named in paths.tsv");
  ClipPlan many;
  many.media_only = true;
  many.media = 3;
  many.placed = 5;
  many.left = {"a", "b", "c"};
  EXPECT_EQ(decision_line(many),
            "media only - 3 media files flat under this folder, 2 files beside them by name; "
            "3 files left on the card by choice, named in paths.tsv");
}

}  // namespace
}  // namespace offload_core::clips
