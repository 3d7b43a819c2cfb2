/*
 * Checks how mounts are read and matched to paths, how free space is measured, and which folders
 * count as the root of a drive. Mount table text is parsed into entries, and a path is then
 * matched to the entry with the longest mount point above it; a path that does not exist yet is
 * first reduced to its nearest existing ancestor. Most of these checks run on fixed text or
 * scratch folders, while a few read the live system and so assert only what holds on any machine.
 * The drive root rules look at the path text alone.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "platform/mounts/media_roots.h"
#include "platform/mounts/mount_of_path.h"
#include "platform/mounts/mount_table.h"
#include "platform/mounts/space.h"
#include "support/scratch.h"

namespace velk::platform {
namespace {

namespace fs = std::filesystem;

// An escape is a backslash with three octal digits. "\08" fails on the 8 and "\04" is a digit
// short, so both stay as written, as does a lone backslash at the end. Each escape yields one
// byte, so \303\251 becomes the two UTF-8 bytes of one letter.
TEST(MountTable, UndoesOctalEscapesOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {R"(/media/u/NO\040NAME)", "/media/u/NO NAME"},
      {R"(a\011b\012c)", "a\tb\nc"},
      {R"(back\134slash)", "back\\slash"},
      {R"(not\08octal)", R"(not\08octal)"},
      {R"(short\04)", R"(short\04)"},
      {R"(end\)", R"(end\)"},
      {R"(\303\251t\303\251)", "\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(unescape_mount_field(c.in), c.out) << c.in;
}

TEST(MountTable, ParsesFieldsAroundOptionalTagsAndSkipsBrokenLines) {
  // The number of tags before the lone "-" varies: one on the first line, two on the vfat line and
  // none on the nfs4 line, so fields after it cannot be found by a fixed position. Of the five
  // lines, the one without a separator and the one whose id is "x" are dropped, which leaves
  // three.
  const std::string text =
      "28 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw,discard\n"
      "garbage line without separator\n"
      "97 28 8:17 / /media/alice/NO\\040NAME rw,nosuid shared:50 master:3 - vfat /dev/sdb1 rw,uid=1000\n"
      "98 28 0:52 /exports /mnt/nas rw - nfs4 nas.local:/footage rw,vers=4.2\n"
      "x 28 0:1 / /bad rw - tmpfs tmpfs rw\n";
  auto t = parse_mountinfo(text);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].mount_id, 28);
  EXPECT_EQ(t[0].parent_id, 1);
  EXPECT_EQ(t[0].dev_major, 254u);
  EXPECT_EQ(t[0].dev_minor, 0u);
  EXPECT_EQ(t[1].mount_point, "/media/alice/NO NAME");
  EXPECT_EQ(t[1].fs_type, "vfat");
  EXPECT_EQ(t[1].source, "/dev/sdb1");
  EXPECT_EQ(t[1].super_options, "rw,uid=1000");
  EXPECT_EQ(t[2].root, "/exports");
  EXPECT_EQ(t[2].fs_type, "nfs4");
  EXPECT_EQ(t[2].source, "nas.local:/footage");
  EXPECT_EQ(t[2].dev_major, 0u);
}

TEST(MountTable, ReadsTheLiveTable) {
  auto t = read_mount_table();
  ASSERT_TRUE(t.has_value());
  EXPECT_NE(mount_containing_text(*t, "/"), nullptr);
  test::ScratchDir dir;
  // A scratch folder without a table in it gives no value, which differs from a table that was
  // read and is empty.
  EXPECT_FALSE(read_mount_table(dir.path()).has_value());
}

// A mount point matches only up to a slash or the end of the path. "/media/u/ShareB/x" therefore
// belongs to "/" (1) and not to Share, and "inner" does not claim "innerX", which stays with Share
// (3).
TEST(MountLookup, LongestMountPointOnComponentBoundaryLaterWinsTies) {
  auto t = parse_mountinfo(
      "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "2 1 0:40 / /media/u/Share rw - cifs //nas/share rw\n"
      "3 1 0:41 / /media/u/Share rw - nfs4 other:/x rw\n"
      "4 1 8:2 / /media/u/Share/inner rw - ext4 /dev/sda2 rw\n");
  struct Case {
    const char* path;
    int id;
  } cases[] = {
      {"/media/u/Share/clip.mov", 3},  // stacked at one place: the later covers the earlier
      {"/media/u/Share", 3},
      {"/media/u/ShareB/x", 1},
      {"/media/u/Share/inner/x", 4},
      {"/media/u/Share/innerX", 3},
      {"/", 1},
  };
  for (const auto& c : cases) {
    const MountEntry* e = mount_containing_text(t, c.path);
    ASSERT_NE(e, nullptr) << c.path;
    EXPECT_EQ(e->mount_id, c.id) << c.path;
  }
  // A relative path matches no deeper mount point and ends at the root entry; with an empty table
  // there is nothing to point to.
  EXPECT_EQ(mount_containing_text(t, "relative/x"), mount_containing_text(t, "/"));
  EXPECT_EQ(mount_containing_text({}, "/x"), nullptr);
}

TEST(MountLookup, NearestExistingAncestor) {
  test::ScratchDir dir;
  fs::create_directories(dir / "a");
  EXPECT_EQ(nearest_existing_ancestor(dir / "a" / "b" / "c"), dir / "a");
  EXPECT_EQ(nearest_existing_ancestor(dir / "a"), dir / "a");
  EXPECT_FALSE(nearest_existing_ancestor("no-such-relative/folder").has_value());
  // The explicit length of 8 keeps the zero byte and the "b" in the string. System calls would
  // stop at that byte and look up "/tmp/a", a different path, so such a path has no answer.
  EXPECT_FALSE(nearest_existing_ancestor(std::string("/tmp/a\0b", 8)).has_value());
}

// A fixture table whose mount points are folders of the scratch dir: the
// lookup falls back to the canonical path's longest mount point because the
// fixture's mount ids are not the kernel's.
TEST(MountLookup, MountOfAPathNotYetCreated) {
  test::ScratchDir dir;
  fs::create_directories(dir / "media" / "card");
  // The table must hold the canonical path, since the lookup compares against that; a scratch
  // folder reached through a link would otherwise match no entry but "/".
  std::string root = fs::canonical(dir.path()).string();
  test::write_file(dir / "proc" / "self" / "mountinfo",
                   "1001 1 254:0 / / rw - ext4 /dev/vda rw\n"
                   "1002 1001 8:17 / " + root + "/media/card rw - exfat /dev/sdb1 rw\n");
  // Neither day1 nor A001 exists, so the search climbs to media/card, which is the mount point of
  // entry 1002. For cardX below it climbs to media, which only "/" covers.
  auto m = mount_of_path(dir / "media" / "card" / "day1" / "A001", dir / "proc");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->source, "/dev/sdb1");
  auto outside = mount_of_path(dir / "media" / "cardX", dir / "proc");
  ASSERT_TRUE(outside.has_value());
  EXPECT_EQ(outside->source, "/dev/vda");
  EXPECT_FALSE(mount_of_path("no-such-relative/x", dir / "proc").has_value());
  EXPECT_FALSE(mount_of_path(dir.path(), dir / "missing-proc").has_value());
}

TEST(MountLookup, LiveMountIdOfAWorkDiskFolder) {
  test::ScratchDir dir;
  auto m = mount_of_path(dir / "not-yet");
  ASSERT_TRUE(m.has_value());
  std::string canonical = fs::canonical(dir.path()).string();
  // rfind with position 0 tests for a prefix. The root is treated apart because adding a slash to
  // it would give "//", which no canonical path starts with.
  EXPECT_EQ(canonical.rfind(m->mount_point == "/" ? "/" : m->mount_point + "/", 0), 0u);
}

// 2^32 times 2^32 is 2^64, which would wrap to 0, so a huge drive would look full. The last case
// exceeds the limit by only about 2 percent (4096 / 4000), and zero times the maximum must stay
// zero.
TEST(Space, SaturatesInsteadOfWrapping) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(saturating_multiply(4096, 1000), 4096000u);
  EXPECT_EQ(saturating_multiply(0, kMax), 0u);
  EXPECT_EQ(saturating_multiply(kMax, 1), kMax);
  EXPECT_EQ(saturating_multiply(1ull << 32, 1ull << 32), kMax);
  EXPECT_EQ(saturating_multiply(4096, kMax / 4000), kMax);
}

TEST(Space, ReadsTheWorkDisk) {
  test::ScratchDir dir;
  auto s = space_of(dir.path());
  ASSERT_TRUE(s.has_value());
  EXPECT_GT(s->fragment_size, 0u);
  EXPECT_GT(s->blocks, 0u);
  EXPECT_LE(s->blocks_available, s->blocks);
  EXPECT_FALSE(space_of(dir / "missing").has_value());
}

// Below /media and /run/media the root is the user's folder plus one more name; below /mnt a
// single name is enough. Doubled and trailing slashes are dropped, case matters, and the prefix
// must start the path, so "/home/alice/media/x/y" has no root.
TEST(MediaRoots, RootsOfRemovableDrives) {
  struct Case {
    const char* path;
    std::optional<std::string> root;
  } cases[] = {
      {"/media/alice/EOS_DIGITAL/DCIM", "/media/alice/EOS_DIGITAL"},
      {"/media/alice/EOS_DIGITAL", "/media/alice/EOS_DIGITAL"},
      {"/media//alice/Untitled 1/", "/media/alice/Untitled 1"},
      {"/run/media/bob/SHUTTLE/x", "/run/media/bob/SHUTTLE"},
      {"/mnt/raid/footage", "/mnt/raid"},
      {"/media/alice", std::nullopt},
      {"/run/media/bob", std::nullopt},
      {"/mnt", std::nullopt},
      {"/Media/alice/X", std::nullopt},
      {"/home/alice/media/x/y", std::nullopt},
      {"media/alice/X", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(removable_mount_root_of(c.path), c.root) << c.path;
  // The shared form takes one name directly below /media. It cannot tell a user's folder from a
  // drive by the text, which is why the mount point checks below come in two kinds.
  EXPECT_EQ(shared_media_root_of("/media//SHARED/Day1/"), "/media/SHARED");
  EXPECT_EQ(shared_media_root_of("/media/SHARED"), "/media/SHARED");
  EXPECT_EQ(shared_media_root_of("/media"), std::nullopt);
  EXPECT_EQ(shared_media_root_of("/mnt/raid"), std::nullopt);
  EXPECT_EQ(shared_media_root_of("media/SHARED"), std::nullopt);
  EXPECT_TRUE(is_removable_mount_point("/media/alice/CARD"));
  EXPECT_FALSE(is_removable_mount_point("/media/alice"));  // by its text, perhaps a user's folder of drives
  EXPECT_TRUE(is_drive_mount_point("/media/SHARED"));      // listed as mounted: a drive for every user
  EXPECT_TRUE(is_drive_mount_point("/media/alice/CARD"));
  EXPECT_FALSE(is_drive_mount_point("/media/alice/CARD/DCIM"));
  EXPECT_FALSE(is_drive_mount_point("/media"));
  EXPECT_TRUE(is_removable_mount_point("/mnt/raid"));
  EXPECT_FALSE(is_removable_mount_point("/mnt/raid/sub"));
  EXPECT_FALSE(is_removable_mount_point("/"));
}

}  // namespace
}  // namespace velk::platform
