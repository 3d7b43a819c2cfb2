// The offload run end to end, through the command-line dispatcher in its own
// process, against what real cards and drives do: a clip still being written,
// names that break XML, CSV and plain-text lines, names as long as the file
// system allows, a drive that fills while the proof files are written, two
// programs on one card, a copy kept in memory, and requests that cannot be
// carried out as sent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "access_gate.h"
#include "common/text.h"
#include "dispatch_process.h"
#include "reply_checks.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using velk::test::AccessGate;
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

class OffloadEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(card_ / "DCIM/100TEST/IMG_0001.JPG", std::string(300000, 'a'));
    write_file(card_ / "DCIM/100TEST/IMG_0002.JPG", std::string(200000, 'b'));
    fs::create_directories(d1_);
  }

  ScratchDir dir_;
  DispatchProcess dispatch_{dir_.path()};
  fs::path card_ = dir_ / "card";
  fs::path d1_ = dir_ / "d1";
};

TEST_F(OffloadEndToEnd, AClipAppendedToWhileItIsCopiedIsNeverVerified) {
  const fs::path clip = card_ / "DCIM/100TEST/IMG_0001.JPG";
  // The second read of the clip (after the first took all it then held)
  // finds more: the camera is still writing it.
  std::string why;
  auto gate = AccessGate::on_reads(
      clip,
      [&clip](const fs::path&, int count) {
        if (count != 1) return;
        const int fd = ::open(clip.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        (void)!::write(fd, "more frames", 11);
        ::close(fd);
      },
      &why);
  if (!gate) GTEST_SKIP() << why;
  const auto out = dispatch_.run("run_offload", offload_args(card_, {d1_}));
  gate.reset();
  const json reply = out.reply();
  ASSERT_TRUE(reply.is_object()) << out.out;
  EXPECT_EQ(reply["safety"], "failed");
  EXPECT_EQ(statuses(reply), (std::vector<std::string>{"failed"}));
  EXPECT_TRUE(has_warning(reply, "'DCIM/100TEST/IMG_0001.JPG' changed on the card while it was copied")) << reply;
  const fs::path folder = offload_card_folder(d1_);
  EXPECT_FALSE(fs::exists(folder / "DCIM/100TEST/IMG_0001.JPG"));
  EXPECT_EQ(read_file(folder / "_verification/manifest.mhl").find("IMG_0001"), std::string::npos);
  EXPECT_NE(read_file(folder / "_verification/checksums.csv").find("IMG_0001.JPG,300011,"), std::string::npos);
}

TEST_F(OffloadEndToEnd, NamesThatBreakLinesKeepEveryProofFileWhole) {
  const std::vector<std::string> names = {"car\rriage.JPG", "line\nfeed.JPG", "tab\tname.JPG", "back\\slash.JPG",
                                          "a,\"b\".JPG"};
  for (const auto& n : names) write_file(card_ / n, "frame of " + n);
  write_file(card_ / ("\x01" "ctrl.JPG"), "ctrl");
  const auto out = dispatch_.run("run_offload", offload_args(card_, {d1_}));
  const json reply = out.reply();
  ASSERT_TRUE(reply.is_object()) << out.out;

  // The file no proof can name is not copied, and the card is not verified.
  EXPECT_EQ(reply["safety"], "failed");
  EXPECT_TRUE(has_warning(reply, "was not copied: its name holds a character (U+0001)")) << reply;
  const fs::path folder = offload_card_folder(d1_);
  EXPECT_FALSE(fs::exists(folder / ("\x01" "ctrl.JPG")));
  // A backslash is part of a name: the copy and its proof carry that name.
  EXPECT_TRUE(fs::is_regular_file(folder / "back\\slash.JPG"));
  EXPECT_FALSE(fs::exists(folder / "back"));

  const fs::path proof = folder / "_verification";
  const std::string xsd = (velk::test::fixtures_dir() / "ascmhl/ASCMHL.xsd").string();
  std::string lint;
  EXPECT_EQ(velk::test::run_shell("xmllint --nonet --noout --schema '" + xsd + "' '" +
                                      (proof / "manifest.mhl").string() + "' 2>&1",
                                  &lint),
            0)
      << lint;

  // What an XML parser, a CSV reader and a line reader find in the proof files.
  write_file(dir_ / "read_proofs.py", R"(import csv, sys, xml.etree.ElementTree as ET
proof = sys.argv[1]
ns = {'m': 'urn:ASC:MHL:v2.0'}
paths = sorted(p.text for p in ET.parse(proof + '/manifest.mhl').getroot().iterfind('.//m:path', ns))
with open(proof + '/checksums.csv', newline='', encoding='utf-8') as f:
    rows = list(csv.reader(f))
log = open(proof + '/offload-log.txt', encoding='utf-8', newline='').read()
print(repr(paths))
print(repr(sorted((r[0], r[4]) for r in rows[1:])))
print(len(rows) - 1, sum(1 for l in log.split('\n') if l.startswith('  VERIFIED') or l.startswith('  FAILED')),
      '\r' in log)
)");
  std::string seen;
  ASSERT_EQ(velk::test::run_shell("python3 '" + (dir_ / "read_proofs.py").string() + "' '" + proof.string() + "'",
                                  &seen),
            0);
  EXPECT_EQ(seen,
            "['DCIM/100TEST/IMG_0001.JPG', 'DCIM/100TEST/IMG_0002.JPG', 'a,\"b\".JPG', 'back\\\\slash.JPG', "
            "'car\\rriage.JPG', 'line\\nfeed.JPG', 'tab\\tname.JPG']\n"
            "[('\\x01ctrl.JPG', 'NO'), ('DCIM/100TEST/IMG_0001.JPG', 'yes'), ('DCIM/100TEST/IMG_0002.JPG', 'yes'), "
            "('a,\"b\".JPG', 'yes'), ('back\\\\slash.JPG', 'yes'), ('car\\rriage.JPG', 'yes'), "
            "('line\\nfeed.JPG', 'yes'), ('tab\\tname.JPG', 'yes')]\n"
            "8 8 False\n");
}

// A card mounted with the wrong character set: names whose bytes are not
// UTF-8. Their text would name files that do not exist (U+FFFD in place of
// the bytes), the same for both, so they are not copied, the card is not
// verified, and every proof file names only what is there.
TEST_F(OffloadEndToEnd, NamesThatAreNotUtf8AreNeverCopiedUnderAnotherName) {
  write_file(card_ / "DCIM/100TEST/bad\xFF.JPG", "frame one");
  write_file(card_ / "DCIM/100TEST/bad\xFE.JPG", "frame two");
  for (const std::string contents : {"full", "media"}) {
    SCOPED_TRACE(contents);
    fs::remove_all(d1_);
    fs::create_directories(d1_);
    json args = offload_args(card_, {d1_});
    args["req"]["contents"] = contents;
    const auto out = dispatch_.run("run_offload", args);
    const json reply = out.reply();
    ASSERT_TRUE(reply.is_object()) << out.out;
    EXPECT_EQ(reply["safety"], "failed");
    EXPECT_EQ(statuses(reply), (std::vector<std::string>{"failed"}));
    for (const std::string bytes : {"ff", "fe"})
      EXPECT_TRUE(has_warning(reply, "'DCIM/100TEST/bad\\x" + bytes +
                                         ".JPG' was not copied: its name holds bytes that are not UTF-8 text"))
          << reply;

    // No copy under any name: the destination holds only names that are text.
    const fs::path folder = offload_card_folder(d1_);
    for (const auto& entry : fs::recursive_directory_iterator(d1_)) {
      const std::string name = entry.path().filename().native();
      EXPECT_TRUE(velk::is_valid_utf8(name) && name.find("bad") == std::string::npos) << entry.path();
    }
    const fs::path proof = folder / "_verification";
    EXPECT_EQ(read_file(proof / "manifest.mhl").find("bad"), std::string::npos);
    const std::string journal = read_file(proof / ".offload-journal.tsv");
    EXPECT_EQ(journal.find("bad"), std::string::npos) << journal;
    const std::string csv = read_file(proof / "checksums.csv");
    for (const std::string bytes : {"ff", "fe"})
      EXPECT_NE(csv.find("\nDCIM/100TEST/bad\\x" + bytes + ".JPG,9,00000000000000000000000000000000,"),
                std::string::npos)
          << csv;
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 5) << csv;
    EXPECT_EQ(csv.find("\xEF\xBF\xBD"), std::string::npos) << csv;

    // The archive re-check of the copy finds every file it names.
    const json check = dispatch_.run("check_archive", {{"path", folder.string()}}).reply();
    ASSERT_TRUE(check.is_object()) << check;
    EXPECT_EQ(check["total"], 2);
    EXPECT_EQ(check["verified"], 2);
    EXPECT_EQ(check["missing_count"], 0);
  }
}

TEST_F(OffloadEndToEnd, ANameAsLongAsTheFileSystemAllowsIsOffloaded) {
  const std::string longest = std::string(251, 'L') + ".MOV";  // 255 bytes
  write_file(card_ / "PRIVATE" / longest, "a clip with a long name");
  const auto out = dispatch_.run("run_offload", offload_args(card_, {d1_}));
  const json reply = out.reply();
  ASSERT_TRUE(reply.is_object()) << out.out;
  EXPECT_EQ(statuses(reply), (std::vector<std::string>{"verified"}));
  EXPECT_EQ(reply["safety"], "single");
  const fs::path copy = offload_card_folder(d1_) / "PRIVATE" / longest;
  EXPECT_EQ(read_file(copy), "a clip with a long name");
  EXPECT_EQ(std::distance(fs::directory_iterator(copy.parent_path()), fs::directory_iterator()), 1);  // no leftover
  EXPECT_NE(read_file(offload_card_folder(d1_) / "_verification/manifest.mhl").find(longest), std::string::npos);
}

TEST_F(OffloadEndToEnd, ADriveThatFillsWhileTheProofFilesAreWrittenIsNotVerified) {
  const fs::path small = dir_ / "small";
  SmallTmpfs tmpfs(small, "8m");
  if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.why();
  // The filler is opened before the drive is watched, so filling it opens nothing.
  const int filler = ::open((small / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(filler, 0);
  std::string why;
  auto gate = AccessGate::on_opens(
      small,
      [filler](const fs::path& opened, int) {
        if (opened.filename().string().rfind("checksums.csv", 0) != 0) return;
        const std::string block(4096, 'f');
        while (::write(filler, block.data(), block.size()) > 0) {
        }
        while (::write(filler, block.data(), 1) > 0) {
        }
      },
      &why);
  if (!gate) {
    ::close(filler);
    GTEST_SKIP() << why;
  }
  const auto out = dispatch_.run("run_offload", offload_args(card_, {d1_, small}));
  gate.reset();
  ::close(filler);
  const json reply = out.reply();
  ASSERT_TRUE(reply.is_object()) << out.out;
  EXPECT_EQ(statuses(reply), (std::vector<std::string>{"verified", "failed"}));
  EXPECT_EQ(reply["safety"], "single");
  EXPECT_TRUE(has_warning(reply, "the proof files could not be written to " + quoted(small) +
                                     " (checksums.csv: No space left on device), so the copy there is not counted as "
                                     "verified"))
      << reply;
  const fs::path proof = offload_card_folder(small) / "_verification";
  EXPECT_TRUE(fs::exists(proof / "manifest.mhl"));
  EXPECT_FALSE(fs::exists(proof / "offload-log.txt"));  // never an empty or partial log
  EXPECT_FALSE(fs::exists(proof / ".complete"));
  EXPECT_FALSE(fs::exists(offload_card_folder(d1_) / "_verification/.complete"));
  // Only the destination that ended verified counts, in the reply and in History.
  EXPECT_EQ(reply["dest_verified"], 1);
  EXPECT_EQ(reply["dest_count"], 2);
  const json history = dispatch_.run("offload_history", json::object()).reply();
  ASSERT_TRUE(history.is_array() && history.size() == 1) << history;
  EXPECT_EQ(history[0]["verified"], 1) << history;
  EXPECT_EQ(history[0]["destinations"], 2) << history;
}

TEST_F(OffloadEndToEnd, TwoProgramsOnOneCardAndDriveNeverShareAFolder) {
  write_file(card_ / "PRIVATE/CLIP/C0001.MP4", std::string(3 * 1024 * 1024, 'c'));
  // The first program is held at its first progress report, its card folder
  // claimed, by a standard error that is full until the test reads it.
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  ::fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096);
  ::fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK);
  const std::string page(4096, '.');
  while (::write(pipe_fds[1], page.data(), 1) > 0) {
  }
  ::fcntl(pipe_fds[1], F_SETFL, 0);
  const pid_t first = dispatch_.start("run_offload", offload_args(card_, {d1_}, "card-1"), dir_ / "first.out",
                                      pipe_fds[1]);
  ::close(pipe_fds[1]);
  const fs::path first_folder = offload_card_folder(d1_);
  for (int i = 0; i < 3000 && !fs::exists(first_folder / "_verification"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  const auto second = dispatch_.run("run_offload", offload_args(card_, {d1_}, "card-2"));
  std::thread drain([fd = pipe_fds[0]] {
    char buffer[4096];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
  });
  const int first_status = DispatchProcess::wait(first);
  drain.join();
  ::close(pipe_fds[0]);
  ASSERT_EQ(first_status, 0) << read_file(dir_ / "first.out");

  const json one = json::parse(read_file(dir_ / "first.out"));
  const json two = second.reply();
  ASSERT_TRUE(two.is_object()) << second.out;
  EXPECT_EQ(one["card_dir"], first_folder.string());
  EXPECT_EQ(two["card_dir"], offload_card_folder(d1_, "A001_2").string());
  for (const json& reply : {one, two}) {
    EXPECT_EQ(statuses(reply), (std::vector<std::string>{"verified"})) << reply;
    const std::string csv = read_file(fs::path(reply["manifest_dir"].get<std::string>()) / "checksums.csv");
    EXPECT_EQ(csv.find(",NO\n"), std::string::npos) << csv;
  }
  EXPECT_FALSE(fs::exists(first_folder.parent_path() / ".A001.velk-claim"));
}

TEST_F(OffloadEndToEnd, ACopyInMemoryBesideADiskRatesAtMostAmber) {
  const fs::path memory = dir_ / "memory";
  SmallTmpfs tmpfs(memory, "16m");
  if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.why();
  const auto out = dispatch_.run("run_offload", offload_args(card_, {d1_, memory}));
  const json reply = out.reply();
  ASSERT_TRUE(reply.is_object()) << out.out;
  EXPECT_EQ(statuses(reply), (std::vector<std::string>{"verified", "verified"}));
  EXPECT_EQ(reply["safety"], "single");
  EXPECT_TRUE(has_warning(reply, "the copy on " + quoted(memory) +
                                     " is kept in memory and is lost at shutdown, so it does not count as a separate "
                                     "drive"))
      << reply;
}

TEST_F(OffloadEndToEnd, RequestsThatCannotBeCarriedOutAsSentAreRefusedWithTheirPath) {
  write_file(dir_ / "notes.txt", "not a card");
  struct Case {
    const char* what;
    json args;
    std::string reply;
  };
  json relative = offload_args("card", {d1_});
  json unknown_contents = offload_args(card_, {d1_});
  unknown_contents["req"]["contents"] = "everything";
  // A NUL ends a path for the system: "d1\0zzz" would be copied into d1
  // while the reply and History named a folder that is not there.
  const std::string nul("\0zzz", 4);
  json nul_destination = offload_args(card_, {d1_});
  nul_destination["req"]["destinations"] = {d1_.string() + nul};
  json nul_card = offload_args(card_, {d1_});
  nul_card["req"]["source"] = card_.string() + nul;
  const std::string refused_nul = "invalid args `req` for command `run_offload`: invalid value: string ";
  const std::string no_nul = ", expected a text without a NUL character - no path or name can hold one";
  const Case cases[] = {
      {"a relative card folder", relative,
       "the card folder must be given as a full path, not 'card'. Nothing was copied"},
      {"a relative destination", offload_args(card_, {"d1"}),
       "This folder path is not a full path, so it would be taken from wherever Velk was started. Choose the folder "
       "again. (d1)"},
      {"a destination holding a NUL", nul_destination,
       refused_nul + json(d1_.string() + nul).dump() + no_nul},
      {"a card folder holding a NUL", nul_card, refused_nul + json(card_.string() + nul).dump() + no_nul},
      {"an unknown contents setting", unknown_contents,
       "the contents setting 'everything' is not one Velk knows (full, media or clips). Nothing was copied"},
      {"a card folder that is not there", offload_args(dir_ / "gone", {d1_}),
       "the card folder " + quoted(dir_ / "gone") + " is not there - is the card still in the reader? Nothing was "
                                                     "copied"},
      {"a file for a card folder", offload_args(dir_ / "notes.txt", {d1_}),
       quoted(dir_ / "notes.txt") + " is a file, not a card folder. Nothing was copied"},
  };
  for (const auto& c : cases) {
    const auto out = dispatch_.run("run_offload", c.args);
    EXPECT_EQ(out.reply(), json(c.reply)) << c.what;
  }
  EXPECT_TRUE(fs::is_empty(d1_));
  EXPECT_FALSE(fs::exists(dir_ / "appdata/torvel-offload/history.jsonl"));  // no run recorded

  // A file given as a destination is skipped as what it is, and takes no
  // part in the same-drive judgement (it lies on d1's disk).
  const auto out = dispatch_.run("run_offload", offload_args(card_, {dir_ / "notes.txt", d1_}));
  const json reply = out.reply();
  ASSERT_TRUE(reply.is_object()) << out.out;
  EXPECT_EQ(statuses(reply), (std::vector<std::string>{"skipped", "verified"}));
  EXPECT_TRUE(has_warning(reply, "destination " + quoted(dir_ / "notes.txt") +
                                     " was skipped (nothing copied to it): it is a file, not a folder"))
      << reply;
  EXPECT_FALSE(has_warning(reply, "same drive")) << reply;
}

}  // namespace
