// Folder choice, claims and the card identity files.
#include "engine/card/folder_choice.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine/card/card_identity.h"
#include "engine/journal/journal.h"
#include "run_helpers.h"

namespace {

namespace fs = std::filesystem;
using namespace offload_core::card;
using velk::test::ScratchDir;
using velk::test::write_file;

// Written as text, "777" in a case's card_id makes the earlier folder this card's own, while "778"
// makes it another card's.
constexpr std::uint64_t kSerial = 777;

// An earlier card folder on a destination, as an earlier run would leave it.
struct EarlierFolder {
  // Empty means no ".card-id" file is written at all, so the folder's identity is unknown rather
  // than different.
  std::optional<std::string> card_id;
  std::optional<std::string> contents;  // written into ".session"
  bool complete = false;
  std::vector<std::string> journal;   // names recorded (size of the card's file, no time)
  std::vector<std::string> stranger;  // names recorded with a size no card file has
  std::vector<std::string> files;     // footage files in the folder
};

// It returns void because the ASSERT macros need that. A failed ASSERT here leaves this helper
// only, and the calling test goes on.
void make_earlier(const fs::path& folder, const fs::path& card, const EarlierFolder& e) {
  // Even a default EarlierFolder leaves this folder on the destination, which is what the "no
  // identity, no session" cases judge.
  fs::create_directories(proof_folder(folder));
  if (e.card_id) write_file(proof_folder(folder) / ".card-id", *e.card_id);
  if (e.contents) write_file(proof_folder(folder) / ".session", "client=\ncontents=" + *e.contents + "\n");
  if (e.complete) write_file(proof_folder(folder) / ".complete", "complete\n");
  auto journal = offload_core::journal::Journal::load(proof_folder(folder) / ".offload-journal.tsv").value();
  // file_size throws for a missing file, so the card's files must be written before this runs and
  // the names must be among them.
  for (const auto& name : e.journal) ASSERT_TRUE(journal.mark(name, 1, fs::file_size(card / name), std::nullopt));
  // The card's files are 10 bytes each in the test below, so a recorded size of 99999999 cannot
  // match one of them.
  for (const auto& name : e.stranger) ASSERT_TRUE(journal.mark(name, 1, 99999999, std::nullopt));
  // "footage" is 7 bytes while the card's files have 10, so a case that still expects "A001" does
  // not depend on the size of the copy on disk.
  for (const auto& name : e.files) write_file(folder / name, "footage");
}

struct ChoiceCase {
  const char* what;
  EarlierFolder earlier;
  bool media_only;
  // Empty stands for a run whose card has no known serial, so nothing can be compared with the
  // earlier ".card-id".
  std::optional<std::uint64_t> serial;
  // "A001" means the earlier folder is continued; "A001_2" means the run files beside it.
  const char* expected;
  // Both the number of warnings and the start of each must match, so an empty list demands that
  // the choice is silent.
  std::vector<std::string> warning_starts;
};

TEST(FolderChoice, JudgesAnEarlierFolderOfTheBaseName) {
  // The journal cases bracket how much must match: with two of four entries matching the card
  // counts as formatted since and gets "A001_2", with three of four the run continues "A001".
  // EarlierFolder is filled by position: id, contents, complete, journal, stranger, files.
  const std::vector<ChoiceCase> cases = {
      {"same card, same contents, journal matching", {"777", "full", false, {"a.mp4", "b.mp4"}, {}, {"a.mp4"}},
       false, kSerial, "A001", {}},
      {"another card's id", {"778", "full", false, {}, {}, {"x.mp4"}}, false, kSerial, "A001_2", {}},
      {"same card, full before and media now", {"777", "full", false, {"a.mp4"}, {}, {}}, true, kSerial, "A001_2",
       {"an earlier copy of this card at 'A001' is in full structure; this run is media only"}},
      {"same card formatted since: half the journal matches", {"777", "full", false, {"a.mp4", "b.mp4"},
       {"c.mp4", "d.mp4"}, {}}, false, kSerial, "A001_2",
       {"this card's identity matches the earlier session at 'A001', but its contents differ"}},
      {"three of four journal entries match", {"777", "full", false, {"a.mp4", "b.mp4", "c.mp4"}, {"d.mp4"}, {}},
       false, kSerial, "A001", {}},
      {"no identity, no session, empty: a full run continues it", {}, false, kSerial, "A001", {}},
      {"no identity, no session: a media run files beside it", {}, true, std::nullopt, "A001_2",
       {"an earlier copy of this card at 'A001' is in full structure; this run is media only"}},
      {"a completed folder of unknown identity is never reused", {std::nullopt, "full", true, {}, {}, {}}, false, std::nullopt,
       "A001_2", {}},
      {"unknown identity holding a stranger's footage", {std::nullopt, "full", false, {}, {}, {"C0001.MP4"}}, false,
       std::nullopt, "A001_2", {}},
      {"unknown identity holding files its journal shows are this card's",
       {std::nullopt, "full", false, {"a.mp4", "b.mp4"}, {}, {"a.mp4"}}, false, std::nullopt, "A001", {}},
      {"unknown identity holding only partial copies", {std::nullopt, "full", false, {}, {}, {"a.mp4.velk-partial"}},
       false, std::nullopt, "A001", {}},
      {"unknown identity, files, journal of another card",
       {std::nullopt, "full", false, {}, {"a.mp4", "b.mp4"}, {"a.mp4"}}, false, std::nullopt, "A001_2", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case keeps one case's folders from taking names in the next.
    ScratchDir dir;
    const fs::path card = dir / "card";
    // These files come before make_earlier, which reads their sizes for the journal.
    for (const char* n : {"a.mp4", "b.mp4", "c.mp4", "d.mp4"}) write_file(card / n, std::string(10, 'x'));
    const fs::path parent = dir / "dest";
    make_earlier(parent / "A001", card, c.earlier);
    std::vector<std::string> warnings;
    EXPECT_EQ(choose_card_segment({parent}, "A001", c.serial, card, c.media_only, {}, warnings), c.expected);
    // This has to be an ASSERT: the loop below indexes warning_starts by the position of each
    // warning and would run past its end if there were more warnings.
    ASSERT_EQ(warnings.size(), c.warning_starts.size());
    for (std::size_t i = 0; i < warnings.size(); ++i) EXPECT_TRUE(warnings[i].starts_with(c.warning_starts[i])) << warnings[i];
  }
}

TEST(FolderChoice, FreeNamesClaimsAndTheLastResort) {
  ScratchDir dir;
  const fs::path parent = dir / "Dest";
  fs::create_directories(parent);
  std::vector<std::string> warnings;
  // With no destinations there is no folder to judge, so the base name comes back unchanged.
  EXPECT_EQ(choose_card_segment({}, "A001", kSerial, dir / "card", false, {}, warnings), "A001");
  EXPECT_EQ(choose_card_segment({parent}, "A001", kSerial, dir / "card", false, {}, warnings), "A001");
  // A claim in another letter case, and through a symbolic link, still blocks.
  fs::create_directory_symlink(parent, dir / "link");
  EXPECT_EQ(claim_key(dir / "link" / "A001"), claim_key(parent / "a001"));
  // No A001 folder exists on disk here, so the claim alone pushes the choice on to the next
  // number.
  EXPECT_EQ(choose_card_segment({parent}, "A001", kSerial, dir / "card", false, {claim_key(dir / "link" / "a001")},
                                warnings),
            "A001_2");
  // Every numbered name refused: the last resort is used untested, unless
  // it is claimed too.
  std::vector<std::string> claimed;
  // The first name has no number: i = 1 claims "A", i = 2 claims "A_2", and so on up to "A_9999".
  for (int i = 1; i <= 9999; ++i) claimed.push_back(claim_key(parent / (i == 1 ? "A" : "A_" + std::to_string(i))));
  EXPECT_EQ(choose_card_segment({parent}, "A", kSerial, dir / "card", false, claimed, warnings), "A_x");
  // Claimed in the other letter case, this still blocks "A_x", and with no name left the choice
  // comes back empty.
  claimed.push_back(claim_key(parent / "a_X"));
  EXPECT_FALSE(choose_card_segment({parent}, "A", kSerial, dir / "card", false, claimed, warnings).has_value());
  EXPECT_TRUE(warnings.empty());
}

TEST(FolderChoice, TheLastResortIsClaimedLikeEveryOtherName) {
  ScratchDir dir;
  const fs::path parent = dir / "Dest";
  fs::create_directories(parent);
  // A file where each numbered folder would go is nobody's card folder to continue.
  for (int i = 1; i <= 9999; ++i) write_file(parent / (i == 1 ? "A" : "A_" + std::to_string(i)), "");
  std::vector<std::string> warnings;
  // The claim lives inside the result, so "A_x" stays taken for as long as `first` holds it.
  auto first = choose_and_claim({parent}, "A", kSerial, dir / "card", false, warnings);
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(first->name, "A_x");
  // A second card while the first one's run goes on: no folder is left to it.
  auto second = choose_and_claim({parent}, "A", kSerial + 1, dir / "card2", false, warnings);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message,
            "no folder name is free for card 'A': 'A' to 'A_9999' and 'A_x' are all taken, by other cards or by "
            "offloads running now - nothing was copied; wait for the other offloads to finish, or give this card "
            "another name");
  // Releasing the claim frees the name at once, though `first` itself is still alive; the same
  // request that failed above now succeeds.
  first->claim.release();
  second = choose_and_claim({parent}, "A", kSerial + 1, dir / "card2", false, warnings);
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_EQ(second->name, "A_x");
  EXPECT_TRUE(warnings.empty());
}

TEST(FolderChoice, ClaimsKeepConcurrentRunsApartAndGoAwayWithTheRun) {
  ScratchDir dir;
  const fs::path parent = dir / "Dest";
  fs::create_directories(parent);
  // Sized before the threads start, so each writes its own element without a lock. It also keeps
  // both claims alive after the threads end.
  std::vector<ChosenFolder> chosen(2);
  std::vector<std::thread> runs;
  for (int r = 0; r < 2; ++r)
    runs.emplace_back([&, r] {
      std::vector<std::string> warnings;
      // Serials 1000 and 1001 make these two different cards that want the same name.
      chosen[r] = choose_and_claim({parent}, "A001", 1000 + r, dir / ("card" + std::to_string(r)), false, warnings)
                      .value();
    });
  for (auto& t : runs) t.join();
  // Which thread gets "A001" depends on timing, so the names are compared as a set.
  std::set<std::string> names = {chosen[0].name, chosen[1].name};
  EXPECT_EQ(names, (std::set<std::string>{"A001", "A001_2"}));
  const auto keys = claimed_folder_keys();
  EXPECT_NE(std::find(keys.begin(), keys.end(), claim_key(parent / "A001_2")), keys.end());
  // Destroying the chosen folders gives up their claims, with no explicit release.
  chosen.clear();
  const auto after = claimed_folder_keys();
  EXPECT_EQ(std::find(after.begin(), after.end(), claim_key(parent / "A001")), after.end());
  EXPECT_EQ(std::find(after.begin(), after.end(), claim_key(parent / "A001_2")), after.end());
}

TEST(FolderChoice, AFolderAnotherProgramHoldsIsClaimed) {
  using velk::platform::FileLock;
  ScratchDir dir;
  const fs::path parent = dir / "Cam A";
  fs::create_directories(parent);
  write_file(dir / "card/a.mp4", "a");
  // Another program's run holds A001 (a lock of its own, not this process's claim list).
  std::optional<FileLock> other;
  // Taking the lock file directly leaves this process's claim list untouched, so only the lock can
  // turn the run away from A001.
  ASSERT_EQ(FileLock::try_take(claim_lock_path(parent, "A001"), other), FileLock::Outcome::Taken);
  std::vector<std::string> warnings;
  {
    ChosenFolder chosen = choose_and_claim({parent}, "A001", kSerial, dir / "card", false, warnings).value();
    EXPECT_EQ(chosen.name, "A001_2");
    std::optional<FileLock> probe;
    // The run's claim holds a lock file as well, which is how another program would see that
    // A001_2 is taken.
    EXPECT_EQ(FileLock::try_take(claim_lock_path(parent, "A001_2"), probe), FileLock::Outcome::HeldElsewhere);
  }
  EXPECT_FALSE(fs::exists(claim_lock_path(parent, "A001_2")));  // let go and removed with the claim
  other.reset();
  EXPECT_FALSE(fs::exists(claim_lock_path(parent, "A001")));
  // Here the result is a temporary, so its claim ends with this statement.
  EXPECT_EQ(choose_and_claim({parent}, "A001", kSerial, dir / "card", false, warnings).value().name, "A001");
  EXPECT_TRUE(warnings.empty());
}

TEST(CardIdentity, ReadsAndWritesTheIdentityFiles) {
  ScratchDir dir;
  const fs::path folder = dir / "A001";
  Layout layout = velk::test::test_layout();
  layout.media_only = true;
  EXPECT_EQ(session_record(layout),
            "client=Acme\nproject=Feature\ndate=2024-05-06\ncamera=Cam\ncard=A001\nlabel=A\n"
            "layout={client}/{date}_{project}/{camera} {label}/{card}\ncontents=media\n");
  fs::create_directories(proof_folder(folder));
  // This is 2^64 - 1, the largest serial the type can hold, so it must survive the trip through
  // text unchanged.
  ASSERT_TRUE(write_identity_files(proof_folder(folder), 18446744073709551615ull, layout));
  EXPECT_EQ(velk::test::read_file(proof_folder(folder) / ".card-id"), "18446744073709551615");
  EXPECT_EQ(read_card_id(folder), 18446744073709551615ull);
  EXPECT_EQ(recorded_contents(folder), "media");

  // Surrounding whitespace and one plus sign are accepted. A minus sign, empty text, trailing
  // letters, a second plus sign and 2^64, one above the largest value, all give no id rather than
  // a wrong one.
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> ids = {
      {" +42\n", 42}, {"-1", std::nullopt}, {"", std::nullopt}, {"12a", std::nullopt},
      {"18446744073709551616", std::nullopt}, {"++1", std::nullopt}};
  for (const auto& [text, expected] : ids) {
    write_file(proof_folder(folder) / ".card-id", text);
    EXPECT_EQ(read_card_id(folder), expected) << text;
  }
  // The first contents line wins over the later "full", and its value is read without regard to
  // letter case, spaces or the carriage return.
  write_file(proof_folder(folder) / ".session", "contents= Media \r\ncontents=full\n");
  EXPECT_EQ(recorded_contents(folder), "media");
  // A blank value counts as "full", just as a missing session file does below.
  write_file(proof_folder(folder) / ".session", "contents=  \n");
  EXPECT_EQ(recorded_contents(folder), "full");
  fs::remove(proof_folder(folder) / ".session");
  EXPECT_EQ(recorded_contents(folder), "full");
}

}  // namespace
