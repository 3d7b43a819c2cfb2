/*
 * Checks how an earlier offload of a card is recognised among the folders of a destination.
 * session_from_folder reads the naming back from one folder, find_session_in ranks candidates it
 * is given, and find_session_on looks for candidates through a whole destination. The helpers
 * build card folders with a serial, a naming record and a journal, so that a test can vary one
 * property and see whether the folder is still picked. The card has to be laid out before
 * make_session runs, which takes file sizes from it.
 */
#include "engine/card/earlier_sessions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/card/card_identity.h"
#include "engine/journal/journal.h"
#include "tests/support/scratch.h"

namespace offload_core::card {
namespace {

namespace fs = std::filesystem;
using velk::test::ScratchDir;
using velk::test::write_file;

// Written into each folder by default and asked for in each search, so a folder matches unless its
// test gives it another serial.
constexpr std::uint64_t kSerial = 1234567;

// A card with two files in the reader.
void lay_out_card(const fs::path& card) {
  // The two files hold 8 and 16 bytes. The sizes matter because journal entries carry them and a
  // search compares them with the card.
  write_file(card / "DCIM/A.MOV", "clip one");
  write_file(card / "DCIM/B.MOV", "clip two, longer");
}

// The layout template is left at its default, so the tests expect the default pattern back.
// media_only is what later reads as "media" in the contents of a found session.
Layout sample_layout() {
  Layout layout;
  layout.client = "Acme";
  layout.project = "Promo";
  layout.date = "2024-05-01";
  layout.camera = "FX3";
  layout.card = "A001";
  layout.label = "A";
  layout.media_only = true;
  return layout;
}

// The defaults describe an interrupted run of the right card: both files are in the journal, but
// the folder is not marked complete.
struct SessionSpec {
  std::uint64_t serial = kSerial;
  bool complete = false;
  // May be 0 to 2, since make_session indexes its list of two names with it.
  int journal_files = 2;  // how many of the card's files the journal records
  bool session_file = true;
};

// A card folder as a run leaves it: identity files, journal, maybe ".complete".
void make_session(const fs::path& folder, const fs::path& card, const SessionSpec& spec = {}) {
  const fs::path proof = proof_folder(folder);
  fs::create_directories(proof);
  write_file(proof / kCardIdFileName, std::to_string(spec.serial));
  if (spec.session_file) write_file(proof / kSessionFileName, session_record(sample_layout()));
  if (spec.complete) write_file(proof / kCompleteFileName, kCompleteText);
  // An empty journal is put in place first, so that it exists even when no file is marked. The
  // entries are then added through Journal itself and have its real format.
  write_file(proof / journal::kJournalFileName, "");
  auto journal = journal::Journal::load(proof / journal::kJournalFileName);
  // A failing ASSERT leaves only this helper. The test that called it goes on with a half-built
  // folder.
  ASSERT_TRUE(journal.ok());
  const char* names[] = {"DCIM/A.MOV", "DCIM/B.MOV"};
  // The size is read from the card, so an entry made here agrees with the card until a test
  // rewrites the journal.
  for (int i = 0; i < spec.journal_files; ++i)
    ASSERT_TRUE(journal->mark(names[i], 1, fs::file_size(card / names[i]), std::nullopt).ok());
}

// The record in the proof folder is taken whole or not at all. If its date or camera is missing or
// empty, or its layout does not parse, all fields come from the path instead, and none are mixed
// in from the record.
TEST(SessionFromFolder, RecordedNamingOrThePathShape) {
  struct Case {
    const char* what;
    const char* rel;
    const char* session;  // nullptr: no ".session"
    bool found;
    const char* client;
    const char* project;
    const char* date;
    const char* camera;
    const char* card;
  };
  // A path fits with three or four levels below the root: an optional client, a date with an
  // optional "_project", the camera and the card. For "2024-05-01/FX3/A001_3" the date and camera
  // are read as they stand, and "_3" is dropped to give card "A001". "_x" stays because it is no
  // number, and "_12" stays because nothing would be left of the name. Month 13 is refused, and so
  // is a date followed by a bare "_".
  const Case cases[] = {
      {"full record", "x/y", "client=C\nproject=P\ndate=2024-06-02\ncamera=Cam\ncard=K1\nlabel=B\n"
                             "layout={camera}/{card}\ncontents=Media\n", true, "C", "P", "2024-06-02", "Cam", "K1"},
      {"record with CR LF, blanks and a later line winning", "x/y",
       " client = C \r\ndate=2024-06-02\r\ncamera=Cam\r\ncard=K0\r\ncard=K1\r\nnonsense\r\n", true, "C", "",
       "2024-06-02", "Cam", "K1"},
      {"record without a date", "Acme/2024-05-01_Promo/FX3 A/A001", "camera=Cam\ncard=K1\n", true, "Acme", "Promo",
       "2024-05-01", "FX3 A", "A001"},
      {"record with an empty camera", "Acme/2024-05-01_Promo/FX3 A/A001",
       "camera=\ncard=K1\ndate=2024-06-02\n", true, "Acme", "Promo", "2024-05-01", "FX3 A", "A001"},
      {"record whose layout does not parse", "Acme/2024-05-01_Promo/FX3 A/A001",
       "camera=Cam\ncard=K1\ndate=2024-06-02\nlayout={nope}\n", true, "Acme", "Promo", "2024-05-01", "FX3 A",
       "A001"},
      {"numbered by the folder choice", "2024-05-01/FX3/A001_3", nullptr, true, "", "", "2024-05-01", "FX3", "A001"},
      {"ends in _x", "2024-05-01/FX3/A001_x", nullptr, true, "", "", "2024-05-01", "FX3", "A001_x"},
      {"only a number after _", "2024-05-01/FX3/_12", nullptr, true, "", "", "2024-05-01", "FX3", "_12"},
      {"project B", "2024-05-01_B/FX3/A001", nullptr, true, "", "B", "2024-05-01", "FX3", "A001"},
      {"date level with an empty project", "2024-05-01_/FX3/A001", nullptr, false, "", "", "", "", ""},
      {"not a date", "2024-13-01/FX3/A001", nullptr, false, "", "", "", "", ""},
      {"two levels", "2024-05-01/A001", nullptr, false, "", "", "", "", ""},
      {"five levels", "a/b/2024-05-01/FX3/A001", nullptr, false, "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    ScratchDir root;
    const fs::path folder = root / c.rel;
    // Made in each case, so that the cases with and without a record differ in the record file
    // alone.
    fs::create_directories(proof_folder(folder));
    if (c.session) write_file(proof_folder(folder) / kSessionFileName, c.session);
    const auto layout = session_from_folder(root.path(), folder);
    ASSERT_EQ(layout.has_value(), c.found) << c.what;
    if (!layout) continue;
    EXPECT_EQ(layout->client, c.client) << c.what;
    EXPECT_EQ(layout->project, c.project) << c.what;
    EXPECT_EQ(layout->date, c.date) << c.what;
    EXPECT_EQ(layout->camera, c.camera) << c.what;
    EXPECT_EQ(layout->card, c.card) << c.what;
  }
}

// A path shows neither the template nor the choice of contents, so a folder known by its path gets
// the default template and media_only false.
TEST(SessionFromFolder, TemplateAndContentsComeFromTheRecordOnly) {
  ScratchDir root;
  const fs::path recorded = root / "x/y";
  fs::create_directories(proof_folder(recorded));
  write_file(proof_folder(recorded) / kSessionFileName,
             "date=2024-06-02\ncamera=Cam\ncard=K1\nlayout={camera}/{card}\ncontents=clips\n");
  const auto layout = session_from_folder(root.path(), recorded);
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->layout_template.pattern(), "{camera}/{card}");
  EXPECT_TRUE(layout->media_only);

  const fs::path by_path = root / "2024-05-01/FX3/A001";
  // No proof folder is made here. The shape of the path is enough for session_from_folder.
  fs::create_directories(by_path);
  const auto shaped = session_from_folder(root.path(), by_path);
  ASSERT_TRUE(shaped.has_value());
  EXPECT_EQ(shaped->layout_template.pattern(), "{client}/{date}_{project}/{camera} {label}/{card}");
  EXPECT_FALSE(shaped->media_only);
  // The folder still has a fitting shape, but it does not lie below the root passed here, so it
  // yields nothing.
  EXPECT_EQ(session_from_folder(root / "elsewhere", by_path), std::nullopt);
}

// All six folders hold a plausible session. They differ in completeness, journal, serial or place,
// which are the properties the ranking and the refusals go by.
TEST(FindSessionIn, RanksCandidatesInsideTheRoot) {
  ScratchDir card, dest, outside;
  lay_out_card(card.path());
  const fs::path resumable = dest / "Acme/2024-05-01_Promo/FX3 A/A001";
  const fs::path complete = dest / "Acme/2024-05-01_Promo/FX3 A/A001_2";
  const fs::path empty = dest / "Acme/2024-05-01_Promo/FX3 A/A001_3";
  const fs::path foreign = dest / "Acme/2024-05-01_Promo/FX3 A/A001_4";
  const fs::path formatted = dest / "Acme/2024-05-01_Promo/FX3 A/A001_5";
  make_session(resumable, card.path(), {.journal_files = 1});
  make_session(complete, card.path(), {.complete = true});
  make_session(empty, card.path(), {.journal_files = 0});
  make_session(foreign, card.path(), {.serial = 99, .complete = true});
  make_session(outside / "A001", card.path(), {.complete = true});
  make_session(formatted, card.path(), {.complete = true});
  // Both lines give a size of 99, while the card's files hold 8 and 16 bytes. The serial, the
  // names and the complete mark still fit, so the sizes alone show that the card has since been
  // filled with other clips.
  write_file(formatted / "_verification" / journal::kJournalFileName, "00000000000000000000000000000001\t99\tDCIM/A.MOV\n"
                                                                      "00000000000000000000000000000001\t99\tDCIM/B.MOV\n");

  // The folders to be refused come first and the winner stands after the resumable one, so a
  // search that took the first match would fail here.
  auto found = find_session_in(dest.path(), {foreign, formatted, outside / "A001", resumable, complete, empty},
                               kSerial, card.path());
  ASSERT_TRUE(found.has_value());
  // The path is relative to the root and keeps the folder's "_2", while the card name below comes
  // from the record and stays "A001".
  EXPECT_EQ(found->rel, fs::path("Acme/2024-05-01_Promo/FX3 A/A001_2"));
  EXPECT_TRUE(found->complete);
  EXPECT_EQ(found->journal_lines, 2u);
  EXPECT_EQ(found->contents, "media");
  EXPECT_EQ(found->pattern, "{client}/{date}_{project}/{camera} {label}/{card}");
  EXPECT_EQ(found->layout.card, "A001");
  EXPECT_EQ(found->layout.label, "A");

  // Neither folder is complete, so the one with more journal lines wins, though it is listed
  // second.
  found = find_session_in(dest.path(), {empty, resumable}, kSerial, card.path());
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->rel, fs::path("Acme/2024-05-01_Promo/FX3 A/A001"));
  EXPECT_EQ(found->journal_lines, 1u);
  // With no rival, a folder whose journal is still empty is accepted, since nothing in it
  // contradicts the card.
  found = find_session_in(dest.path(), {empty}, kSerial, card.path());
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->journal_lines, 0u);

  // The last two candidates are the root itself, which is no card folder, and a path that starts
  // inside the root but climbs out of it through "..".
  EXPECT_EQ(find_session_in(dest.path(), {foreign, formatted, outside / "A001", dest.path(),
                                          dest / "Acme/../../" / outside.path().filename() / "A001"},
                            kSerial, card.path()),
            std::nullopt);
  // A refused root is never read.
  EXPECT_EQ(find_session_in(dest / "Acme/..", {complete}, kSerial, card.path()), std::nullopt);
  // This root leads back to dest, where a matching completed copy does lie. The empty answer
  // therefore comes from the ".." in the path and not from a search without results.
  EXPECT_EQ(find_session_on(dest / "Acme/..", kSerial, card.path()), std::nullopt);
}

// The completed folder is neither first nor last by name, and the third folder has just as many
// journal lines. Only the complete mark can decide.
TEST(FindSessionOn, CompletedBeatsResumableWhereverItLies) {
  ScratchDir card, dest;
  lay_out_card(card.path());
  make_session(dest / "2024-05-01_Promo/FX3 A/A001", card.path(), {.journal_files = 1});
  make_session(dest / "2024-05-02_Promo/FX3 A/A001", card.path(), {.complete = true});
  make_session(dest / "2024-05-03_Promo/FX3 A/A001", card.path(), {.journal_files = 2});
  const auto found = find_session_on(dest.path(), kSerial, card.path());
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->rel, fs::path("2024-05-02_Promo/FX3 A/A001"));
}

TEST(FindSessionOn, WhatTheSearchDoesNotEnter) {
  ScratchDir card, dest, elsewhere;
  lay_out_card(card.path());
  // Inside another card's folder, inside a hidden folder, behind a link.
  make_session(dest / "2024-05-01/Other/B002", card.path(), {.serial = 77});
  // This copy and the two below are complete and carry the right serial, so reaching any of them
  // would give a result. Here the search must stop at B002, which is already a card folder, though
  // of another card.
  make_session(dest / "2024-05-01/Other/B002/2024-05-01/FX3/A001", card.path(), {.complete = true});
  make_session(dest / ".archive/2024-05-01/FX3/A001", card.path(), {.complete = true});
  make_session(elsewhere / "2024-05-01/FX3/A001", card.path(), {.complete = true});
  fs::create_directory_symlink(elsewhere.path(), dest / "linked");
  EXPECT_EQ(find_session_on(dest.path(), kSerial, card.path()), std::nullopt);
}

TEST(FindSessionOn, SevenLevelsDownIsFoundEightIsNot) {
  ScratchDir card, dest;
  lay_out_card(card.path());
  // Without ".session" the path shape must fit, so the naming comes from the record.
  make_session(dest / "1/2/3/4/5/6/7/A001", card.path(), {.complete = true});
  EXPECT_EQ(find_session_on(dest.path(), kSerial, card.path()), std::nullopt);
  // This folder lies seven levels down and is merely resumable, while the eight-level one is
  // complete and would outrank it if it were reached. Finding this one shows that the deeper one
  // stays out of sight.
  make_session(dest / "1/2/3/4/5/6/A001", card.path(), {.journal_files = 1});
  const auto found = find_session_on(dest.path(), kSerial, card.path());
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->rel, fs::path("1/2/3/4/5/6/A001"));
}

TEST(FindSessionOn, StopsPastTheFolderLimitHiddenOnesUncounted) {
  // The real limit is 40,000; a limit of 40 keeps the test quick.
  ScratchDir card, dest;
  lay_out_card(card.path());
  make_session(dest / "zz/A001", card.path(), {.complete = true});
  // If these ten were counted, the total would be 50 and the first search below would already
  // fail.
  for (int i = 0; i < 10; ++i) fs::create_directory(dest / (".hidden" + std::to_string(i)));
  // zz and its card folder are the 39th and 40th folders examined.
  for (int i = 0; i < 38; ++i) fs::create_directory(dest / ("f" + std::to_string(i)));
  EXPECT_TRUE(find_session_on(dest.path(), kSerial, card.path(), 40).has_value());
  // Now 40 visible folders lie at the top level, so the card folder inside zz becomes the 41st and
  // the search ends without a result.
  fs::create_directory(dest / "one-more");
  EXPECT_EQ(find_session_on(dest.path(), kSerial, card.path(), 40), std::nullopt);
}

}  // namespace
}  // namespace offload_core::card
