// The offload run end to end, through the command-line dispatcher in its own
// process, on destinations prepared the way a shared or borrowed drive can
// be: links on the way to the card folder, proof files planted as links to
// files elsewhere, and links on the card itself. The program's data folder
// is closed to other users.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "dispatch_process.h"
#include "reply_checks.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using velk::test::DispatchProcess;
using velk::test::has_warning;
using velk::test::offload_args;
using velk::test::offload_card_folder;
using velk::test::quoted;
using velk::test::read_file;
using velk::test::ScratchDir;
using velk::test::SmallTmpfs;
using velk::test::statuses;
using velk::test::write_file;

class PlantedLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(card_ / "DCIM/100TEST/IMG_0001.JPG", std::string(300000, 'a'));
    write_file(card_ / "DCIM/100TEST/IMG_0002.JPG", std::string(200000, 'b'));
    fs::create_directories(d1_);
    fs::create_directories(elsewhere_);
  }

  ScratchDir dir_;
  DispatchProcess dispatch_{dir_.path()};
  fs::path card_ = dir_ / "card";
  fs::path d1_ = dir_ / "d1";
  fs::path elsewhere_ = dir_ / "elsewhere";  // a folder on the work disk, outside every destination
};

// A drive in memory whose client folder, or whose card's proof folder, leads
// to a folder on the work disk, where the other destination is: the copies
// would be on one disk twice. The destination is skipped, and nothing lands
// where the link leads.
TEST_F(PlantedLinks, ALinkOnTheWayToTheCardFolderIsNeverFollowed) {
  const fs::path d2 = dir_ / "d2";
  SmallTmpfs tmpfs(d2, "16m");
  if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.why();
  struct Case {
    fs::path link;     // below d2
    fs::path stopped;  // what the sentence names
  } cases[] = {
      {"Acme", "Acme"},
      {offload_card_folder("") / "_verification", offload_card_folder("") / "_verification"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    fs::remove_all(d2 / "Acme");
    fs::create_directories((d2 / c.link).parent_path());
    fs::create_directory_symlink(elsewhere_, d2 / c.link);

    const auto out = dispatch_.run("run_offload", offload_args(card_, {d1_, d2}));
    const json reply = out.reply();
    ASSERT_TRUE(reply.is_object()) << out.out;
    EXPECT_EQ(statuses(reply), (std::vector<std::string>{"verified", "skipped"}));
    EXPECT_EQ(reply["safety"], "single");
    EXPECT_TRUE(has_warning(reply, "destination " + quoted(d2) + " was skipped (nothing copied to it): " +
                                       quoted(c.stopped) +
                                       " on it is a link to another place, and Velk copies only into real folders "
                                       "on the drive you chose"))
        << reply;
    EXPECT_TRUE(fs::is_empty(elsewhere_));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(d2 / c.link)));
  }
}

// Proof files of an earlier, unfinished copy planted as links to the user's
// own files: the run replaces the names and never writes into those files.
TEST_F(PlantedLinks, ProofFilesPlantedAsLinksAreReplacedNotWrittenThrough) {
  const fs::path proof = offload_card_folder(d1_) / "_verification";
  fs::create_directories(proof);
  const std::string profile = "export PATH=/usr/bin\n";
  for (const std::string name : {"offload-log.txt", "checksums.csv", ".offload-journal.tsv"}) {
    write_file(elsewhere_ / name, profile);
    fs::create_symlink(elsewhere_ / name, proof / name);
  }

  const auto out = dispatch_.run("run_offload", offload_args(card_, {d1_}));
  const json reply = out.reply();
  ASSERT_TRUE(reply.is_object()) << out.out;
  EXPECT_EQ(statuses(reply), (std::vector<std::string>{"verified"}));
  EXPECT_TRUE(has_warning(reply, "the journal on " + quoted(d1_) +
                                     " was a link to another file, not a record of its own, so it was removed and not "
                                     "followed"))
      << reply;
  for (const std::string name : {"offload-log.txt", "checksums.csv", ".offload-journal.tsv"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read_file(elsewhere_ / name), profile);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(proof / name)));
  }
  EXPECT_NE(read_file(proof / "checksums.csv").find("DCIM/100TEST/IMG_0001.JPG,300000,"), std::string::npos);
  EXPECT_NE(read_file(proof / ".offload-journal.tsv").find("\tDCIM/100TEST/IMG_0002.JPG"), std::string::npos);
}

TEST_F(PlantedLinks, LinksOnTheCardAreNamedInAWarning) {
  fs::create_directory_symlink(elsewhere_, card_ / "DCIM/latest");
  write_file(elsewhere_ / "big.mov", "not on the card");
  for (const std::string name : {"a", "b", "c"}) fs::create_symlink("100TEST/IMG_0001.JPG", card_ / "DCIM" / name);

  const auto out = dispatch_.run("run_offload", offload_args(card_, {d1_}));
  const json reply = out.reply();
  ASSERT_TRUE(reply.is_object()) << out.out;
  EXPECT_EQ(statuses(reply), (std::vector<std::string>{"verified"}));
  EXPECT_TRUE(has_warning(reply, "4 links on the card were not followed, so what they point to was not copied: "
                                 "'DCIM/a', 'DCIM/b', 'DCIM/c' and 1 more"))
      << reply;
  EXPECT_FALSE(fs::exists(fs::symlink_status(offload_card_folder(d1_) / "DCIM/latest")));
  EXPECT_NE(read_file(offload_card_folder(d1_) / "_verification/offload-log.txt")
                .find("Decision: 4 links on the card were not followed"),
            std::string::npos);
}

TEST_F(PlantedLinks, TheDataFolderIsTheOwnersOnly) {
  const fs::path data = dir_ / "appdata/torvel-offload";
  fs::create_directories(data);
  fs::permissions(data, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);  // as an earlier version made it
  const auto out = dispatch_.run("run_offload", offload_args(card_, {d1_}));
  ASSERT_TRUE(out.reply().is_object()) << out.out;
  struct stat st {};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::exists(data / "history.jsonl"));

  fs::remove_all(dir_ / "appdata");
  ASSERT_TRUE(dispatch_.run("run_offload", offload_args(card_, {d1_})).reply().is_object());
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
