// The card offload run when the card, the names on it or the drives do what
// no plain fixture does: a card file written while it is copied, proof files
// that cannot be written, a system whose mount table says nothing, a path
// longer than the destination allows, links and other drives on the way to
// the card folder, before the run or swapped in during it. None of them may
// end in a false "verified".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <utility>

#include "common/text.h"
#include "engine/card/card_identity.h"
#include "engine/card/offload_card.h"
#include "engine/journal/journal.h"
#include "run_helpers.h"
#include "support/fake_sysfs.h"
#include "support/faulty_file_io.h"

namespace {

namespace fs = std::filesystem;
using namespace offload_core::card;
using velk::test::FaultyFileIo;
using velk::test::has_warning;
using velk::test::read_file;
using velk::test::RunRequest;
using velk::test::ScratchDir;
using velk::test::write_file;

std::string all_warnings(const CardReport& r) {
  std::string out;
  for (const auto& w : r.warnings) out += w + "\n";
  return out;
}

fs::path card_folder(const fs::path& dest) { return dest / velk::test::preset_card_folder(); }
fs::path proof(const fs::path& dest) { return proof_folder(card_folder(dest)); }

// A system on which the two destination folders are two separate disks
// (sda and sdb), so a run over them can rate green.
struct TwoDisks {
  TwoDisks(const ScratchDir& dir, const fs::path& d1, const fs::path& d2) : sys(dir / "sys") {
    sys.add_disk("sda", {8, 0});
    sys.add_disk("sdb", {8, 16});
    write_file(dir / "proc/self/mountinfo", "1000 1 254:0 / / rw - ext4 /dev/vda rw\n"
                                            "1001 1000 8:0 / " + d1.string() + " rw - ext4 /dev/sda rw\n"
                                            "1002 1000 8:16 / " + d2.string() + " rw - ext4 /dev/sdb rw\n");
    env.proc = dir / "proc";
    env.sys = dir / "sys";
    env.dev = dir / "no-dev";
  }
  velk::test::FakeSysfs sys;
  offload_core::volume::VolumeEnv env;
};

RunRequest small_card_run(const ScratchDir& dir) {
  RunRequest req;
  req.card = dir / "card";
  velk::test::make_small_card(req.card);
  req.destinations = {dir / "d1", dir / "d2"};
  for (const auto& d : req.destinations) fs::create_directories(d);
  return req;
}

TEST(RunFaults, ACardFileWrittenWhileItIsCopiedIsNeverVerified) {
  const std::string clip = "PRIVATE/M4ROOT/CLIP/C0002.MP4";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
  } cases[] = {
      {"it grows (a camera still recording)",
       [](const fs::path& p) {
         const int fd = ::open(p.c_str(), O_WRONLY | O_APPEND);
         ASSERT_EQ(::write(fd, "more frames", 11), 11);
         ::close(fd);
       }},
      {"it is rewritten in place at its size",
       [](const fs::path& p) {
         const int fd = ::open(p.c_str(), O_WRONLY);
         ASSERT_EQ(::pwrite(fd, "new", 3, 0), 3);
         const struct timespec later[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 5, 0}};
         ::futimens(fd, later);
         ::close(fd);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    RunRequest req = small_card_run(dir);
    auto io = std::make_shared<FaultyFileIo>();
    velk::test::FileFault change;
    change.after_first_source_read = c.change;
    io->set_fault(req.card / clip, change);
    req.options.copy.file_io = io;

    auto r = req.run();
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->safety, 0);
    EXPECT_EQ(r->statuses, (std::vector<std::uint8_t>{2, 2}));
    for (const auto& f : r->files)
      EXPECT_EQ(f.verified, (std::vector<bool>(2, velk::rel_name(f.path) != clip))) << f.path;
    EXPECT_TRUE(has_warning(*r, "'" + clip + "' changed on the card while it was copied")) << all_warnings(*r);
    EXPECT_TRUE(has_warning(*r, "1 of 4 files did not verify on d2: they changed on the card while they were copied "
                                "(for example " + clip + ")"))
        << all_warnings(*r);
    EXPECT_FALSE(has_warning(*r, "listed a different size"));
    for (const auto& d : req.destinations) {
      EXPECT_FALSE(fs::exists(card_folder(d) / clip));
      EXPECT_FALSE(fs::exists(card_folder(d) / (clip + ".velk-partial")));
      EXPECT_EQ(read_file(proof(d) / "manifest.mhl").find("C0002.MP4"), std::string::npos);
      auto journal = offload_core::journal::Journal::load(proof(d) / ".offload-journal.tsv");
      ASSERT_TRUE(journal.ok());
      EXPECT_FALSE(journal->get(clip).has_value());
    }

    // Once nothing writes to the card, the next run copies the file as it is now.
    req.options.copy.file_io = velk::platform::real_file_io();
    r = req.run();
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->statuses, (std::vector<std::uint8_t>{1, 1}));
    EXPECT_EQ(read_file(card_folder(req.destinations[0]) / clip), read_file(req.card / clip));
  }
}

TEST(RunFaults, ADestinationWithoutAllItsProofFilesIsNotVerified) {
  // The proof file cannot be written on d2 (its temporary name is taken by
  // a folder, as a full or failing drive would refuse it).
  for (const std::string file : {"manifest.mhl", "checksums.csv", "offload-log.txt", ".complete"}) {
    SCOPED_TRACE(file);
    ScratchDir dir;
    RunRequest req = small_card_run(dir);
    TwoDisks disks(dir, req.destinations[0], req.destinations[1]);
    req.options.volume_env = &disks.env;
    fs::create_directories(proof(req.destinations[1]) / (file + ".tmp"));

    auto r = req.run();
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->statuses, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(r->safety, 1);
    const std::string warning = "the proof files could not be written to '" + req.destinations[1].string() + "' (" +
                                file + ": Is a directory), so the copy there is not counted as verified";
    EXPECT_TRUE(has_warning(*r, warning)) << all_warnings(*r);
    for (const auto& d : req.destinations) EXPECT_FALSE(fs::exists(proof(d) / ".complete"));
    // The log on the verified drive states the verdict the run gave, and why.
    const std::string log = read_file(proof(req.destinations[0]) / "offload-log.txt");
    EXPECT_NE(log.find("Overall: AMBER: single copy verified - not safe to format yet\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Decision: " + warning + "\n"), std::string::npos) << log;
  }

  // Without the fault the same two disks rate green.
  ScratchDir dir;
  RunRequest req = small_card_run(dir);
  TwoDisks disks(dir, req.destinations[0], req.destinations[1]);
  req.options.volume_env = &disks.env;
  auto r = req.run();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->safety, 2) << all_warnings(*r);
}

// A copy that verified but could not be given its name, or could not be
// entered in the journal, is not counted; the other destination goes on.
TEST(RunFaults, ACopyNotRenamedOrNotRecordedIsNotVerified) {
  const std::string photo = "DCIM/100MSDCF/DSC00001.JPG";
  struct Case {
    const char* what;
    std::function<void(const fs::path& d2)> before_run;
    std::function<void(const fs::path& d2)> at_first_file;
    std::string summary;
    bool photo_on_d2;  // a copy stands at its final name
  } cases[] = {
      {"a folder stands at one file's name",
       [&](const fs::path& d2) { fs::create_directories(card_folder(d2) / photo); }, nullptr,
       "1 of 4 files did not verify on d2: they could not be given their names (for example " + photo +
           "). Likely cause: the drive would not rename a finished copy, often because the file is open in another "
           "app or the drive was unplugged.",
       false},
      {"the journal can no longer be written", nullptr,
       [](const fs::path& d2) { fs::create_directories(proof(d2) / ".offload-journal.tsv"); },
       "None of the 4 files verified on d2: they could not be recorded (for example " + photo +
           "). Likely cause: the drive stopped accepting writes, usually because it was unplugged or filled up.",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    RunRequest req = small_card_run(dir);
    const fs::path d2 = req.destinations[1];
    if (c.before_run) c.before_run(d2);
    bool first = true;
    req.progress = [&](const CardProgress&) {
      if (std::exchange(first, false) && c.at_first_file) c.at_first_file(d2);
    };
    auto r = req.run();
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->statuses, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_TRUE(has_warning(*r, c.summary)) << all_warnings(*r);
    EXPECT_EQ(fs::is_regular_file(card_folder(d2) / photo), c.photo_on_d2);
    EXPECT_FALSE(fs::exists(card_folder(d2) / (photo + ".velk-partial")));
    EXPECT_EQ(read_file(proof(d2) / "manifest.mhl").find("DSC00001.JPG"), std::string::npos);
  }
}

// A journal that cannot be read any more (here a folder in its place) says
// nothing about what is on the drive: that destination is left out.
TEST(RunFaults, ADestinationWhoseJournalCannotBeReadIsSkipped) {
  ScratchDir dir;
  RunRequest req = small_card_run(dir);
  ASSERT_TRUE(req.run().ok());
  const fs::path journal = proof(req.destinations[1]) / ".offload-journal.tsv";
  fs::remove(journal);
  fs::create_directories(journal);
  auto r = req.run();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->card_folder, velk::test::preset_card_folder());
  EXPECT_EQ(r->statuses, (std::vector<std::uint8_t>{1, 0}));
  EXPECT_TRUE(has_warning(*r, "destination '" + req.destinations[1].string() +
                                  "' was skipped: its earlier record could not be read ("))
      << all_warnings(*r);
}

// Card files whose size says less than they hold: a clip that reads as
// nothing, clips listed at 0 bytes, a file shorter than listed, an empty
// file of another kind. Each is named; the empty clip keeps the card red.
TEST(RunFaults, EmptyAndShortCardFilesAreNamedAndAnEmptyClipIsNeverVerified) {
  ScratchDir dir;
  RunRequest req;
  req.card = dir / "card";
  const std::string empty_clip = "PRIVATE/M4ROOT/CLIP/C0001.MP4";
  const std::string growing_clip = "PRIVATE/M4ROOT/CLIP/C0002.MP4";  // listed empty, recorded into by its copy
  const std::string short_clip = "PRIVATE/M4ROOT/CLIP/C0003.MP4";    // reads 3000 of its 5000 bytes
  write_file(req.card / empty_clip, "");
  write_file(req.card / growing_clip, "");
  write_file(req.card / short_clip, std::string(5000, 's'));
  write_file(req.card / "notes/empty.txt", "");
  req.destinations = {dir / "d1"};
  fs::create_directories(dir / "d1");
  auto io = std::make_shared<FaultyFileIo>();
  velk::test::FileFault cut;
  cut.source_ends_after = 3000;
  io->set_fault(req.card / short_clip, cut);
  req.options.copy.file_io = io;
  req.progress = [&](const CardProgress& p) {
    if (p.current_file == growing_clip && fs::file_size(req.card / growing_clip) == 0)
      write_file(req.card / growing_clip, std::string(1000, 'g'));
  };

  auto r = req.run();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->safety, 0);
  EXPECT_EQ(r->statuses, (std::vector<std::uint8_t>{2}));
  std::map<std::string, std::pair<std::uint64_t, bool>> got;
  for (const auto& f : r->files) got[velk::rel_name(f.path)] = {f.bytes, f.verified_on(0)};
  EXPECT_EQ(got, (std::map<std::string, std::pair<std::uint64_t, bool>>{{empty_clip, {0, false}},
                                                                         {growing_clip, {1000, true}},
                                                                         {short_clip, {3000, true}},
                                                                         {"notes/empty.txt", {0, true}}}));
  EXPECT_FALSE(fs::exists(card_folder(dir / "d1") / empty_clip));
  for (const std::string& warning : {
           "1 camera file came off the card with no data (0 bytes), for example " + empty_clip +
               ". Velk cannot vouch for it, so this card has no verified copy: do not format it until the clips "
               "have been checked on the card itself",
           std::string("the card listed 1 camera clip at 0 bytes, so Velk could not check there was room on the "
                       "destinations beforehand. If a drive fills up, the copy stops and the card is not verified"),
           std::string("1 file on the card listed a different size from what Velk read; the sizes in this report "
                       "are the bytes actually copied"),
           std::string("1 file(s) are 0 bytes - check they are intentional")})
    EXPECT_NE(std::find(r->warnings.begin(), r->warnings.end(), warning), r->warnings.end())
        << warning << "\n" << all_warnings(*r);
}

TEST(RunFaults, WithoutAMountTableTwoFoldersOfOneDiskAreOneDrive) {
  ScratchDir dir;
  RunRequest req = small_card_run(dir);
  offload_core::volume::VolumeEnv no_table;
  no_table.proc = dir / "no-proc";
  req.options.volume_env = &no_table;
  auto r = req.run();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->statuses, (std::vector<std::uint8_t>{1, 1}));
  EXPECT_EQ(r->safety, 1);
  EXPECT_TRUE(has_warning(*r, "are on the same drive - not true redundancy")) << all_warnings(*r);
}

TEST(RunFaults, APathLongerThanTheDestinationAllowsSaysSo) {
  // The card's path fits the system's limit; under the card folder on the
  // destination, the same file's path does not.
  ScratchDir dir;
  RunRequest req;
  req.card = dir / "card";
  req.destinations = {dir / "d1"};
  fs::create_directories(req.destinations[0]);
  const std::size_t room = PATH_MAX - 1 - req.card.string().size() - 1 - 8;  // for the card-relative path
  std::size_t left = room - 100;  // for its folders, each with its "/"
  fs::path deep;
  while (left > 203) {
    deep /= std::string(200, 'f');
    left -= 201;
  }
  if (left >= 2) deep /= std::string(left - 1, 'f');
  deep /= std::string(100, 'n');
  write_file(req.card / deep, "deep");
  write_file(req.card / "A.JPG", "photo");

  auto r = req.run();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->statuses, (std::vector<std::uint8_t>{2}));
  EXPECT_TRUE(has_warning(*r, "1 of 2 files did not verify on d1: they could not be made (name too long)"))
      << all_warnings(*r);
}

// The second destination is another disk, but the way to its card folder
// leads back to the first disk (a link), or into memory (a drive mounted
// inside it): counting it as a second drive would be a false green. It is
// skipped, and nothing is written where the way leads.
TEST(RunFaults, ACardFolderOnAnotherDriveThanItsDestinationIsNeverCounted) {
  struct Case {
    const char* what;
    fs::path below;  // below d2: the link or mount point
    bool mount;
    std::string sentence;
  } cases[] = {
      {"the client folder is a link", "Acme", false,
       "'Acme' on it is a link to another place, and Velk copies only into real folders on the drive you chose - "
       "remove the link, or choose the folder it leads to as the destination"},
      {"the proof folder is a link", velk::test::preset_card_folder() / "_verification", false,
       "'" + (velk::test::preset_card_folder() / "_verification").string() + "' on it is a link to another place"},
      {"the client folder is another drive", "Acme", true,
       "'Acme' on it is another drive mounted inside it, so the copy would not be on the drive you chose - choose "
       "that drive itself as the destination"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    RunRequest req = small_card_run(dir);
    TwoDisks disks(dir, req.destinations[0], req.destinations[1]);
    req.options.volume_env = &disks.env;
    const fs::path elsewhere = req.destinations[0] / "elsewhere";
    fs::create_directories(elsewhere);
    const fs::path at = req.destinations[1] / c.below;
    fs::create_directories(at.parent_path());
    struct Unmount {
      fs::path at;
      ~Unmount() {
        if (!at.empty()) ::umount2(at.c_str(), MNT_DETACH);
      }
    } unmount;
    if (c.mount) {
      fs::create_directories(at);
      if (::mount("velk-test", at.c_str(), "tmpfs", 0, "size=4m") != 0) {
        std::cerr << "skipped: cannot mount a tmpfs here: " << std::strerror(errno) << "\n";
        continue;
      }
      unmount.at = at;
    } else {
      fs::create_directory_symlink(elsewhere, at);
    }

    auto r = req.run();
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->statuses, (std::vector<std::uint8_t>{1, 0}));
    EXPECT_EQ(r->safety, 1);
    EXPECT_TRUE(has_warning(*r, "destination '" + req.destinations[1].string() +
                                    "' was skipped (nothing copied to it): " + c.sentence))
        << all_warnings(*r);
    EXPECT_TRUE(fs::is_empty(c.mount ? at : elsewhere));
  }
}

// A folder on the way renamed during the run and a link to another disk put
// in its place: the files still to come go on into the card folder the run
// holds (wherever it now stands), never through the link.
TEST(RunFaults, ALinkSwappedInDuringTheRunDoesNotRedirectTheCopies) {
  ScratchDir dir;
  RunRequest req = small_card_run(dir);
  TwoDisks disks(dir, req.destinations[0], req.destinations[1]);
  req.options.volume_env = &disks.env;
  const fs::path d2 = req.destinations[1];
  const fs::path below_client = velk::test::preset_card_folder().lexically_relative("Acme");
  // The link leads to a folder of the same shape, so a copy named through
  // it would find its way.
  const fs::path elsewhere = req.destinations[0] / "elsewhere";
  fs::create_directories(elsewhere / below_client);
  bool swapped = false;
  req.progress = [&](const CardProgress& p) {
    if (swapped || p.done_files != 1) return;
    swapped = true;
    fs::rename(d2 / "Acme", d2 / "Acme.moved");
    fs::create_directory_symlink(elsewhere, d2 / "Acme");
  };

  auto r = req.run();
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_TRUE(swapped);
  EXPECT_EQ(r->statuses, (std::vector<std::uint8_t>{1, 1}));
  const fs::path moved = d2 / "Acme.moved" / below_client;
  for (const auto& f : r->files) {
    EXPECT_TRUE(read_file(moved / f.path) == read_file(req.card / f.path)) << f.path;
    EXPECT_FALSE(fs::exists(elsewhere / below_client / f.path)) << f.path;
  }
  EXPECT_TRUE(fs::is_empty(elsewhere / below_client));
  EXPECT_TRUE(fs::is_regular_file(moved / "_verification/manifest.mhl"));
  EXPECT_TRUE(fs::is_regular_file(moved / "_verification/.complete"));
}

// An earlier copy whose folder was replaced by a link to a folder elsewhere
// holding the same bytes: the check of the earlier copy does not follow the
// link, nothing is written through it, and the file is not verified there.
TEST(RunFaults, AnEarlierCopyReachedThroughALinkIsNotConfirmed) {
  ScratchDir dir;
  RunRequest req = small_card_run(dir);
  ASSERT_TRUE(req.run().ok());
  const fs::path photos = card_folder(req.destinations[0]) / "DCIM";
  const fs::path elsewhere = dir / "elsewhere/DCIM";
  fs::create_directories(elsewhere.parent_path());
  fs::rename(photos, elsewhere);
  fs::create_directory_symlink(elsewhere, photos);
  const std::string kept = read_file(elsewhere / "100MSDCF/DSC00001.JPG");

  auto r = req.run();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->statuses, (std::vector<std::uint8_t>{2, 1}));
  EXPECT_TRUE(has_warning(*r, "1 of 4 files did not verify on d1: they were not written (a link or another drive "
                              "stood where a folder goes) (for example DCIM/100MSDCF/DSC00001.JPG)"))
      << all_warnings(*r);
  EXPECT_EQ(read_file(elsewhere / "100MSDCF/DSC00001.JPG"), kept);
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere / "100MSDCF"), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(proof(req.destinations[0]) / ".complete"));
}

}  // namespace
