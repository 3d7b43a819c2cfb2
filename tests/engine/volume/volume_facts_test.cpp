/*
 * Checks what the volume queries answer about a path: serial, label, space, network or cloud
 * origin, and whether the drive it belongs to is absent. Pure text rules are checked through
 * tables of inputs and results. Queries that depend on mounts run against a FakeSystem, where a
 * test registers disks, adds mounts, writes the mount table and only then passes env to the query.
 * The space checks use the real file system, and the missing-mount checks make real folders in
 * /mnt and /media beside a fake mount table.
 */
#include "engine/volume/volume_facts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <limits>

#include "engine/volume/volume_serial.h"
#include "volume_fixture.h"

namespace offload_core::volume {
namespace {

namespace fs = std::filesystem;

// The 16 bytes are read as two little-endian halves, and the serial is lo XOR (hi rotated left by
// one). Here lo is 0x7766554433221100 and hi is 0xFFEEDDCCBBAA9988. Rotating hi gives
// 0xFFDDBB9977553311, and the XOR gives 0x88BBEEDD44772211.
TEST(VolumeSerial, FoldsUuidBytes) {
  auto bytes = uuid_bytes_from_text("00112233-4455-6677-8899-AABBCCDDEEFF");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(fold_uuid(*bytes), 0x88BBEEDD44772211ull);
  EXPECT_EQ(fold_uuid(*bytes), 9852731243906933265ull);
  // An all-zero UUID parses but has no serial, unlike the next case, where nonzero bytes cancel
  // out. There lo is 1 and hi is 0x8000000000000000, which rotates to 1, so the XOR is 0 and 1 is
  // returned in its place.
  EXPECT_FALSE(fold_uuid(*uuid_bytes_from_text("00000000-0000-0000-0000-000000000000")));
  // lo equals hi rotated left by one: the fold would be 0, so it is 1.
  EXPECT_EQ(fold_uuid(*uuid_bytes_from_text("01000000000000000000000000000080")), 1u);
}

// A short UUID fills the first bytes and the rest stay zero, so hi is 0 and the serial is just lo
// read as little-endian. For 1234-ABCD the bytes 12 34 AB CD give 0xCDAB3412.
TEST(VolumeSerial, WidensShortSerialsWithTrailingZeros) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> serial;
  } cases[] = {
      {"1234-ABCD", 0xCDAB3412ull},                      // FAT/exFAT: 12 34 AB CD 00...
      {"0123456789ABCDEF", 0xEFCDAB8967452301ull},       // NTFS: eight bytes, hi = 0
      {"0000-0000", std::nullopt},
      {"1234-ABC", std::nullopt},                        // odd digit count
      {"not-a-uuid", std::nullopt},
      {"", std::nullopt},
      {"00112233445566778899AABBCCDDEEFF00", std::nullopt},  // longer than 16 bytes
  };
  for (const auto& c : cases) {
    auto bytes = uuid_bytes_from_text(c.text);
    // A text that does not parse and a UUID that folds to nothing both end as nullopt, so the
    // table does not tell the two apart.
    std::optional<std::uint64_t> got = bytes ? fold_uuid(*bytes) : std::nullopt;
    EXPECT_EQ(got, c.serial) << c.text;
  }
}

// The path leads to its mount, the mount to a device number, and that number to the udev record
// b<major>:<minor>. The card on 8:17 thus reads b8:17 and gets the same serial as the folding test
// above.
TEST(VolumeSerial, FromTheMountedFileSystemsOwnUuid) {
  testing::FakeSystem f;
  f.sys.add_disk("sdb", {8, 16});
  f.sys.add_partition("sdb", "sdb1", {8, 17});
  f.sys.add_partition("sdb", "sdb2", {8, 18});
  auto card = f.mount("EOS_DIGITAL", "8:17", "exfat", "/dev/sdb1");
  auto other = f.mount("other", "8:18", "exfat", "/dev/sdb2");
  auto tmp = f.mount("tmp", "0:40", "tmpfs", "tmpfs");
  f.write_table();
  velk::test::write_file(f.root / "udev" / "b8:17", "E:ID_FS_TYPE=exfat\nE:ID_FS_UUID=00112233-4455-6677-8899-AABBCCDDEEFF\n");
  velk::test::write_file(f.root / "udev" / "b8:18", "E:ID_FS_UUID=0000-0000\n");
  // DCIM/100CANON is never created, so the query must cope with a path whose tail does not exist
  // yet.
  EXPECT_EQ(volume_serial(card / "DCIM" / "100CANON", f.env), 0x88BBEEDD44772211ull);
  // Three ways to have no serial: a UUID of zeros, a tmpfs without a block device, and a relative
  // path.
  EXPECT_FALSE(volume_serial(other, f.env).has_value());
  EXPECT_FALSE(volume_serial(tmp, f.env).has_value());
  EXPECT_FALSE(volume_serial("no/such/relative", f.env).has_value());
}

// Trimming covers Unicode spaces as well as ASCII ones, and keeps spaces inside the name. A byte
// that is not valid UTF-8 becomes U+FFFD. A name made only of spaces gives no label, as does the
// root.
TEST(VolumeLabel, LastComponentOfTheMountPointTrimmed) {
  struct Case {
    std::string mount_point;
    std::optional<std::string> label;
  } cases[] = {
      {"/media/alice/EOS_DIGITAL", "EOS_DIGITAL"},
      {"/media/alice/Untitled 1", "Untitled 1"},
      {"/media/alice/ NO NAME ", "NO NAME"},
      {"/media/alice/\xC2\xA0X\xE3\x80\x80", "X"},  // no-break and ideographic spaces
      {"/mnt/bad\xFFname", "bad\xEF\xBF\xBDname"},
      {"/media/alice/   ", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(label_of_mount_point(c.mount_point), c.label) << c.mount_point;

  testing::FakeSystem f;
  f.sys.add_disk("sdb", {8, 16});
  // The fixture writes these spaces as \040 in the mount table, so the right label also shows that
  // the escapes are decoded before trimming.
  auto card = f.mount(" NO NAME ", "8:16", "vfat", "/dev/sdb");
  f.write_table();
  EXPECT_EQ(volume_label(card / "DCIM", f.env), "NO NAME");
}

// Real numbers vary between machines, so only relations are checked: total is above zero and free
// does not exceed it. Free space is asked for a folder that does not exist, which must be answered
// from an existing parent, while a relative path gets no answer.
TEST(VolumeFacts, SpaceOfTheWorkDisk) {
  velk::test::ScratchDir dir;
  auto free = free_space(dir / "not" / "yet");
  auto total = total_space(dir.path());
  ASSERT_TRUE(free.has_value());
  ASSERT_TRUE(total.has_value());
  EXPECT_GT(*total, 0u);
  EXPECT_LE(*free, *total);
  EXPECT_FALSE(free_space("no/such/relative").has_value());
  EXPECT_FALSE(total_space("no/such/relative").has_value());
  auto r = statfs_of(dir.path());
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->mount_point.empty());
}

TEST(VolumeFacts, NetworkTypesAndPaths) {
  // is_network knows only the short names and compares them exactly. A kernel type such as nfs4 or
  // fuse.sshfs has to go through fs_type_name first, which gives nfs or ftp.
  for (const char* t : {"nfs", "ftp", "cifs", "smbfs", "afpfs", "webdav"}) EXPECT_TRUE(is_network(t)) << t;
  for (const char* t : {"smb", "nfs4", "NFS", "ext4", "", "fuse.sshfs"}) EXPECT_FALSE(is_network(t)) << t;
  struct Case {
    const char* kernel;
    const char* name;
  } types[] = {{"nfs4", "nfs"}, {"NFS", "nfs"}, {"smb3", "cifs"}, {"cifs", "cifs"},
               {"fuse.sshfs", "ftp"}, {"davfs", "webdav"}, {"exfat", "exfat"}};
  // Several kernel types fold into one name and case is ignored, while a type without a mapping,
  // such as exfat, keeps its name.
  for (const auto& t : types) EXPECT_EQ(fs_type_name(t.kernel), t.name) << t.kernel;

  testing::FakeSystem f;
  auto share = f.mount("Share", "0:60", "cifs", "//nas/share");
  auto ssh = f.mount("ssh", "0:61", "fuse.sshfs", "alice@host:/footage");
  f.sys.add_disk("sdb", {8, 16});
  // A local disk mounted inside the share: the deepest mount point decides, so paths below it are
  // not network paths.
  auto inner = f.mount("Share/local", "8:16", "ext4", "/dev/sdb");
  f.write_table();
  EXPECT_TRUE(is_network_path(share / "clip.mov", f.env));
  EXPECT_TRUE(is_network_path(ssh, f.env));
  // This path is .../ShareB/x. It shares leading characters with the mount point .../Share but is
  // not below it, so matching must stop at whole path components.
  EXPECT_FALSE(is_network_path(share.string() + "B/x", f.env));
  EXPECT_FALSE(is_network_path(inner / "x", f.env));
  EXPECT_FALSE(is_network_path(f.root, f.env));
}

// Components are tested from the left and the first match wins, so OneDrive-Personal/Dropbox is
// OneDrive and Dropbox/OneDrive is Dropbox. A suffix is accepted after some names, as in "Dropbox
// (Team)", but not after "iCloud Drive". A name that merely contains a service, such as MyDropbox,
// does not count.
TEST(VolumeFacts, CloudServiceFirstMatchingComponent) {
  struct Case {
    const char* path;
    std::optional<std::string> service;
  } cases[] = {
      {"/home/me/CloudStorage/GoogleDrive-me@example.com/My Drive/x", "Google Drive"},
      {"/home/me/Google Drive/x", "Google Drive"},
      {"/home/me/Dropbox/x", "Dropbox"},
      {"/home/me/Dropbox (Team)/x", "Dropbox"},
      {"/home/me/OneDrive-Personal/Dropbox/x", "OneDrive"},
      {"/home/me/Dropbox/OneDrive/x", "Dropbox"},
      {"/home/me/iCloud Drive/x", "iCloud Drive"},
      {"/home/me/com~apple~CloudDocs/x", "iCloud Drive"},
      {"/home/me/iCloud Drive (Archive)/x", std::nullopt},
      {"/home/me/MyDropbox/x", std::nullopt},
      {"/media/alice/SHUTTLE", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cloud_service(c.path), c.service) << c.path;
}

// Here the type of the mount names the service, whatever the folder is called.
TEST(VolumeFacts, CloudClientMounts) {
  testing::FakeSystem f;
  auto rclone = f.mount("gdrive", "0:70", "fuse.rclone", "gdrive:");
  auto ocaml = f.mount("Drive", "0:71", "fuse.google-drive-ocamlfuse", "google-drive-ocamlfuse");
  // One gvfs mount carries many remote places, so its type alone is not enough. The first folder
  // below the mount point decides: google-drive:... is a cloud service, sftp:... is not.
  auto gvfs = f.mount("gvfs", "0:72", "fuse.gvfsd-fuse", "gvfsd-fuse");
  auto ssh = f.mount("ssh", "0:73", "fuse.sshfs", "alice@host:/footage");
  f.sys.add_disk("sdb", {8, 16});
  auto local = f.mount("gdrive/cache", "8:16", "ext4", "/dev/sdb");
  f.write_table();
  EXPECT_EQ(cloud_mount_service(rclone / "Shoot" / "A001", f.env), "rclone");
  EXPECT_EQ(cloud_mount_service(ocaml, f.env), "Google Drive");
  EXPECT_EQ(cloud_mount_service(gvfs / "google-drive:host=example.com,user=me" / "x", f.env), "Google Drive");
  EXPECT_EQ(cloud_mount_service(gvfs / "sftp:host=nas" / "x", f.env), std::nullopt);
  EXPECT_EQ(cloud_mount_service(ssh / "x", f.env), std::nullopt);
  // The ext4 disk mounted at gdrive/cache hides the rclone mount above it, so no service is
  // reported.
  EXPECT_EQ(cloud_mount_service(local / "x", f.env), std::nullopt);
  EXPECT_EQ(cloud_mount_service(f.root, f.env), std::nullopt);
}

// The removable roots are fixed places, so this test works in /mnt itself
// with names of its own and removes them afterwards.
class MountMissingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps runs that overlap from sharing folders.
    base = "/mnt/velk-volume-test-" + std::to_string(::getpid());
    std::error_code ec;
    fs::create_directories(base + "-left", ec);
    if (ec) GTEST_SKIP() << "cannot create folders in /mnt: " << ec.message();
  }
  // GoogleTest calls TearDown even when SetUp has skipped, so each removal must tolerate a name
  // that was never created; the error_code overload does not throw. For a symlink, remove_all
  // deletes the link and leaves its target alone.
  void TearDown() override {
    std::error_code ec;
    for (const char* s : {"-left", "-mounted", "-link", "-dangling"}) fs::remove_all(base + s, ec);
  }
  std::string base;
};

TEST_F(MountMissingTest, LeftBehindFoldersAndLinks) {
  testing::FakeSystem f;
  fs::create_directories(base + "-mounted");
  fs::create_directory_symlink(base + "-mounted", base + "-link");
  // The target is never created, so the link dangles and the path behind it must count as missing.
  fs::create_directory_symlink(base + "-nowhere", base + "-dangling");
  f.sys.add_disk("sdb", {8, 16});
  // The table is written by hand because FakeSystem::mount places its folders under the scratch
  // root, while the rule under test concerns /mnt itself. Only -mounted has an entry of its own,
  // so -left falls to the system disk.
  velk::test::write_file(f.root / "proc" / "self" / "mountinfo",
                         "1000 1 254:0 / / rw - ext4 /dev/vda rw\n"
                         "1001 1000 8:16 / " + base + "-mounted rw - exfat /dev/sdb rw\n");
  struct Case {
    std::string path;
    bool missing;
  } cases[] = {
      {base + "-left/Day1/A001", true},   // an empty folder left on the system disk
      {base + "-left", true},
      {base + "-absent/x", true},
      {base + "-mounted/Day1", false},
      {base + "-link/Day1", false},       // a link to a mounted drive
      {base + "-dangling/Day1", true},
      {"/mnt", false},
      {"/home/x", false},
      {"/MNT/x/y", false},
      {"relative/mnt/x", false},
  };
  // A missing drive is reported only for places below a removable root. /mnt itself, /home, a
  // relative path and the differently cased /MNT are therefore not missing, whether or not they
  // exist.
  for (const auto& c : cases) EXPECT_EQ(mount_missing(c.path, f.env), c.missing) << c.path;
}

// A drive mounted for every user straight under /media (a shared mount, an
// fstab entry): the folders on it are on a drive; the same kind of folder
// with no drive mounted there is a folder left on the system disk.
TEST(MountMissing, ADriveMountedStraightUnderMedia) {
  // Under /media a drive may sit one level down, or two when a user folder lies between. The mount
  // table has to settle which it is, as -shared and -left look alike as folders.
  const std::string base = "/media/velk-volume-test-" + std::to_string(::getpid());
  std::error_code ec;
  fs::create_directories(base + "-shared/Day1", ec);
  if (ec) GTEST_SKIP() << "cannot create folders in /media: " << ec.message();
  fs::create_directories(base + "-left", ec);
  testing::FakeSystem f;
  f.sys.add_disk("sdb", {8, 16});
  velk::test::write_file(f.root / "proc" / "self" / "mountinfo",
                         "1000 1 254:0 / / rw - ext4 /dev/vda rw\n"
                         "1001 1000 8:16 / " + base + "-shared rw - exfat /dev/sdb rw\n");
  struct Case {
    std::string path;
    bool missing;
  } cases[] = {
      {base + "-shared", false},
      {base + "-shared/Day1", false},
      {base + "-shared/Day2/A001", false},  // a folder the run will make
      {base + "-left", true},
      {base + "-left/Day1", true},
      {"/media", false},
  };
  for (const auto& c : cases) EXPECT_EQ(mount_missing(c.path, f.env), c.missing) << c.path;
  // The checks are EXPECTs, which do not leave the test on a mismatch, so this removal is still
  // reached.
  for (const char* s : {"-shared", "-left"}) fs::remove_all(base + s, ec);
}

}  // namespace
}  // namespace offload_core::volume
