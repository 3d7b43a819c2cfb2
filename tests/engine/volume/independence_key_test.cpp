/*
 * Checks how a path is traced to the storage that really holds it, so that two copies on one drive
 * are not taken for two. independence_of gives a key for the storage and a kind, and only disks
 * and shares of other machines count as separate drives. Most tests run on a FakeSystem with its
 * own device tree, mount table and name lookups, which are reached through its env. Devices and
 * mounts are set up first, and write_table must follow before a path is asked about. The last
 * tests ask the running computer.
 */
#include "engine/volume/independence_key.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/volume/volume_facts.h"
#include "volume_fixture.h"

namespace offload_core::volume {
namespace {

namespace fs = std::filesystem;

// One made-up computer shared by the fixture's tests, built anew for each. Its mounts are chosen
// so that several lead to the same disk by different routes: partitions, an encrypted layer, a
// RAID and an image file.
class IndependenceKeyTest : public ::testing::Test {
 protected:
  IndependenceKeyTest() {
    auto& s = f.sys;
    // The number pairs must agree with the numbers given to mount below. {8, 1} and "8:1" are what
    // link a mount to its device.
    s.add_disk("sda", {8, 0});
    s.add_partition("sda", "sda1", {8, 1});
    s.add_partition("sda", "sda2", {8, 2});
    s.add_disk("sdb", {8, 16});
    s.add_partition("sdb", "sdb1", {8, 17});
    s.add_partition("sdb", "sdb2", {8, 18});
    s.add_disk("sdc", {8, 32});
    s.add_partition("sdc", "sdc1", {8, 33});
    s.add_disk("nvme0n1", {259, 0});
    s.add_partition("nvme0n1", "nvme0n1p1", {259, 1});
    s.add_holder("dm-0", {253, 0}, {"sdb2"});          // LUKS on sdb2
    // Built from parts of two disks, so its key has to name both. They are listed as sdc1 and sda2
    // but appear sorted in "disk:sda+sdc".
    s.add_holder("md0", {9, 0}, {"sdc1", "sda2"});

    sda1 = f.mount("sda1", "8:1", "exfat", "/dev/sda1");
    sda2 = f.mount("sda2", "8:2", "ext4", "/dev/sda2");
    // The space in the name is deliberate: Linux writes it as an escape in its mount table, and a
    // reader has to turn it back.
    sdb1 = f.mount("Shuttle 1", "8:17", "ext4", "/dev/sdb1");
    luks = f.mount("luks", "253:0", "ext4", "/dev/mapper/luks-1234");
    raid = f.mount("raid", "9:0", "xfs", "/dev/md0");
    nvme = f.mount("nvme", "259:1", "btrfs", "/dev/nvme0n1p1");
    // A disk image on sdb1, attached as loop0 and mounted.
    velk::test::write_file(sdb1 / "card.img", "image");
    s.add_loop("loop0", {7, 0}, (sdb1 / "card.img").string());
    image = f.mount("image", "7:0", "vfat", "/dev/loop0");
    // Linux adds this ending to the backing file's name once the file has been deleted. Nothing
    // leads from the loop device to a disk any more.
    s.add_loop("loop1", {7, 1}, (f.root / "gone.img").string() + " (deleted)");
    lost_image = f.mount("lost", "7:1", "vfat", "/dev/loop1");
    nfs = f.mount("nfs", "0:50", "nfs4", "nas-a:/export/footage");
    smb = f.mount("smb", "0:51", "cifs", "//editor@NAS-B.local./footage");
    tmp = f.mount("tmp", "0:52", "tmpfs", "tmpfs");
    autofs = f.mount("home", "0:53", "autofs", "MAP Auto_Home");
    // Both server names resolve to one address, so the two shares must end up with the same key.
    f.hosts["nas-a"] = {"10.0.0.5"};
    f.hosts["nas-b.local"] = {"10.0.0.5"};
    // Comes after all the mounts. Tests that mount more call it again.
    f.write_table();
  }

  std::string key(const fs::path& p) { return independence_key(p, f.env); }

  testing::FakeSystem f;
  fs::path sda1, sda2, sdb1, luks, raid, nvme, image, lost_image, nfs, smb, tmp, autofs;
};

TEST_F(IndependenceKeyTest, OneKeyPerPhysicalStorage) {
  struct Case {
    fs::path path;
    // A path that does not exist yet is judged by where it would be created. For the image, loop0
    // leads to card.img, that file to the mount of sdb1, and sdb1 to the disk sdb. Storage without
    // a disk or server gets "dev:" and its mount source in lower case.
    std::string key;
  } cases[] = {
      {sda1 / "Day1", "disk:sda"},
      {sda2 / "not" / "created" / "yet", "disk:sda"},  // two partitions, one disk
      {sdb1, "disk:sdb"},
      {luks / "A001", "disk:sdb"},                     // LUKS on sdb2 is still sdb
      {image / "DCIM", "disk:sdb"},                    // an image on sdb is no other drive
      {raid, "disk:sda+sdc"},
      {nvme, "disk:nvme0n1"},
      {nfs / "x", "hostip:10.0.0.5"},                  // one server under two names
      {smb / "y", "hostip:10.0.0.5"},
      {tmp, "dev:tmpfs"},
      {autofs, "dev:map auto_home"},
      {f.root / "elsewhere", "disk:vda"},
      {lost_image, "disk:loop1"},                      // backing file gone: only the loop is known
  };
  for (const auto& c : cases) EXPECT_EQ(key(c.path), c.key) << c.path;
}

TEST_F(IndependenceKeyTest, AnswersWithoutCachingWhenDrivesChange) {
  // Asked once before the change, so an answer kept from this call would show up as a wrong key
  // below.
  EXPECT_EQ(key(sdb1), "disk:sdb");
  // The same device number now belongs to a newly plugged drive.
  fs::remove(f.root / "sys" / "dev" / "block" / "8:17");
  f.sys.add_disk("sdd", {8, 48});
  // Only the link from number to device changes. The mount table still says 8:17, so the new key
  // has to come from following the link again.
  fs::create_symlink(f.root / "sys/devices/pci0000:00/block/sdd", f.root / "sys/dev/block/8:17");
  EXPECT_EQ(key(sdb1), "disk:sdd");
}

TEST_F(IndependenceKeyTest, WithoutAMountTheDeviceNumberNamesTheDriveNeverThePath) {
  // No mount table (a container whose root is no mount): two folders of
  // one disk still share a key, and a path that cannot be asked names nothing.
  f.env.proc = f.root / "no-proc";
  // Without the table, this is just a folder on the root file system, so the answer is vda and not
  // the sda that was mounted there.
  const Independence one = independence_of(f.root / "mnt" / "." / "sda1", f.env);
  EXPECT_EQ(one, (Independence{"disk:vda", StorageKind::Disk}));
  EXPECT_EQ(independence_of(f.root / "elsewhere" / "not-yet", f.env), one);
  // A relative path with no existing part gives no device to ask about.
  EXPECT_EQ(independence_of("no/such/relative", f.env), (Independence{"unknown", StorageKind::Unknown}));
  // A device sysfs does not know (a file system with no disk behind it).
  f.env.sys = f.root / "empty-sys";
  const Independence anonymous = independence_of(f.root, f.env);
  EXPECT_EQ(anonymous.kind, StorageKind::Unknown);
  // Only the beginning is checked, because the rest depends on the file system that the test
  // happens to run on.
  EXPECT_EQ(anonymous.key.rfind("dev:", 0), 0u) << anonymous.key;
}

// zram and ram devices are block devices with an ordinary ext4 on them, so neither the file-system
// type nor the presence of a device proves a drive. The name of the device has to decide, and
// "ramdisk" must not be caught by it.
TEST_F(IndependenceKeyTest, MemoryAndUnnamedStorageNeverCountAsADrive) {
  f.sys.add_disk("zram0", {252, 0});
  f.sys.add_disk("ram1", {1, 1});
  f.sys.add_disk("ramdisk", {260, 0});  // a name that only begins like a RAM disk
  const fs::path zram = f.mount("zram", "252:0", "ext4", "/dev/zram0");
  const fs::path brd = f.mount("brd", "1:1", "ext4", "/dev/ram1");
  const fs::path ramdisk = f.mount("ramdisk", "260:0", "ext4", "/dev/ramdisk");
  const fs::path ramfs = f.mount("ramfs", "0:70", "ramfs", "none");
  const fs::path overlay = f.mount("overlay", "0:71", "overlay", "overlay");
  // The source is a list of two folders, but its colon makes it look like a server followed by a
  // path.
  const fs::path union_fs = f.mount("pool", "0:72", "fuse.mergerfs", "/mnt/a:/mnt/b");
  const fs::path bind = f.mount("bind", "0:73", "fuse.bindfs", "/srv/footage");
  // A disk image kept on a tmpfs is in memory too.
  velk::test::write_file(tmp / "card.img", "image");
  // The trail runs from loop2 to the image file and on to the tmpfs that holds it, so the kind
  // comes out as memory although the mount is a vfat on a block device.
  f.sys.add_loop("loop2", {7, 2}, (tmp / "card.img").string());
  const fs::path image_in_memory = f.mount("memimage", "7:2", "vfat", "/dev/loop2");
  f.write_table();
  struct Case {
    fs::path path;
    StorageKind kind;
  } cases[] = {
      {sda1, StorageKind::Disk},         {nvme, StorageKind::Disk},         {raid, StorageKind::Disk},
      {nfs, StorageKind::Network},       {smb, StorageKind::Network},       {tmp, StorageKind::Memory},
      {ramfs, StorageKind::Memory},      {zram, StorageKind::Memory},       {brd, StorageKind::Memory},
      {ramdisk, StorageKind::Disk},      {image_in_memory, StorageKind::Memory},
      {overlay, StorageKind::Unknown},   {union_fs, StorageKind::Unknown},  {bind, StorageKind::Unknown},
      {autofs, StorageKind::Unknown},    {lost_image, StorageKind::Unknown},
  };
  for (const auto& c : cases) {
    // The folder added to each path need not exist, as a destination is judged before anything is
    // copied there.
    const Independence found = independence_of(c.path / "Footage", f.env);
    EXPECT_EQ(found.kind, c.kind) << c.path << " " << found.key;
    // Memory and unknown storage are both refused. The image whose backing file is gone has a key
    // that begins with "disk:" and yet does not count, so the kind must be asked and not the key.
    EXPECT_EQ(counts_as_separate_drive(found.kind), c.kind == StorageKind::Disk || c.kind == StorageKind::Network);
  }
  EXPECT_EQ(key(union_fs), "dev:/mnt/a:/mnt/b");  // folders, not a server named "/mnt/a"
}

// A mount is a share by its file-system type alone; only then does its
// source name a server, and a server that is this computer is no drive of
// its own. The fake computer: addresses 127.0.0.1, ::1, 192.0.2.2, fd00::2
// and fe80::fc:ff:fe00:1, host name Edit-Bay.
TEST(IndependenceRule, TheTypeMakesAShareAndItsServerMustBeAnotherMachine) {
  testing::FakeSystem f;
  f.hosts["nas-a"] = {"10.0.0.5"};
  f.hosts["edit-bay.local"] = {"fd00::2"};
  // Has one foreign address and one of the fake computer's own. A single own address is enough to
  // make it a local share.
  f.hosts["studio"] = {"10.0.0.9", "192.0.2.2"};
  f.hosts["localhost"] = {"127.0.0.1", "::1"};
  using K = StorageKind;
  struct Case {
    const char* type;
    // The server is taken out of the source before it is compared: user, port, brackets, zone and
    // a trailing dot are dropped. An IPv4 address wrapped in IPv6 form is unwrapped, so it is
    // still recognised as loopback. The ceph source lists two servers, of which the first gives
    // the key.
    const char* source;
    // Decides for 9p, whose source is the same in both rows: with trans=virtio it is unknown
    // storage, with trans=tcp a share of another machine.
    const char* options;
    StorageKind kind;
    // "hostip:" is followed by the resolved addresses, and "host:" by the name where no address
    // was found. For a type that is no share, the source follows "dev:" as it stands, even if it
    // reads like a server.
    const char* key;
  } cases[] = {
      // Sources that read like a server, on mounts that are folders of this computer.
      {"overlay", "nas5:/footage", "rw,lowerdir=/l,upperdir=/u,workdir=/w", K::Unknown, "dev:nas5:/footage"},
      {"overlay", "//nas6/share", "rw,lowerdir=/l,upperdir=/u,workdir=/w", K::Unknown, "dev://nas6/share"},
      {"fuse.mergerfs", "nas7:/share", "rw", K::Unknown, "dev:nas7:/share"},
      {"fuse", "nas7:/share", "rw", K::Unknown, "dev:nas7:/share"},
      {"fuse.bindfs", "//nas-a/footage", "rw", K::Unknown, "dev://nas-a/footage"},
      {"fuse.unionfs", "nas-a:/export", "rw", K::Unknown, "dev:nas-a:/export"},
      {"autofs", "nas-a:/export", "rw", K::Unknown, "dev:nas-a:/export"},
      {"virtiofs", "nas-a:/export", "rw", K::Unknown, "dev:nas-a:/export"},
      {"9p", "nas-a", "rw,trans=virtio", K::Unknown, "dev:nas-a"},
      // Shares of another machine.
      {"cifs", "//editor@NAS-A./footage", "rw", K::Network, "hostip:10.0.0.5"},
      {"smb3", "//nas-a/footage", "rw", K::Network, "hostip:10.0.0.5"},
      {"nfs", "nas-a:/export", "rw", K::Network, "hostip:10.0.0.5"},
      {"nfs4", "nas-a:/export/footage", "rw", K::Network, "hostip:10.0.0.5"},
      {"fuse.sshfs", "alice@nas-a:/media", "rw", K::Network, "hostip:10.0.0.5"},
      {"9p", "nas-a", "rw,trans=tcp,port=564", K::Network, "hostip:10.0.0.5"},
      {"ceph", "10.0.0.7:6789,10.0.0.8:6789:/footage", "rw", K::Network, "hostip:10.0.0.7"},
      {"davfs", "https://dav.example/remote.php/webdav", "rw", K::Network, "host:dav.example"},
      {"fuse.rclone", "gdrive:Footage", "rw", K::Network, "host:gdrive"},
      // Shares this computer serves itself.
      {"fuse.sshfs", "root@127.0.0.1:/srv", "rw", K::LocalShare, "hostip:127.0.0.1"},
      {"nfs", "127.0.1.1:/export", "rw", K::LocalShare, "hostip:127.0.1.1"},
      {"nfs", "0.0.0.0:/export", "rw", K::LocalShare, "hostip:0.0.0.0"},
      {"nfs4", "[::ffff:127.0.0.1]:/export", "rw", K::LocalShare, "hostip:127.0.0.1"},
      {"cifs", "//[::1]/share", "rw", K::LocalShare, "hostip:::1"},
      {"nfs4", "localhost:/export", "rw", K::LocalShare, "hostip:127.0.0.1+::1"},
      {"fuse.sshfs", "me@cut.localhost:/x", "rw", K::LocalShare, "host:cut.localhost"},
      {"nfs", "192.0.2.2:/export", "rw", K::LocalShare, "hostip:192.0.2.2"},
      {"fuse.sshfs", "[fe80::fc:ff:fe00:1%eth0]:/x", "rw", K::LocalShare, "hostip:fe80::fc:ff:fe00:1"},
      {"nfs4", "EDIT-BAY.:/export", "rw", K::LocalShare, "host:edit-bay"},  // its host name, not resolved
      {"nfs4", "edit-bay.local:/export", "rw", K::LocalShare, "hostip:fd00::2"},
      {"cifs", "//studio/share", "rw", K::LocalShare, "hostip:10.0.0.9+192.0.2.2"},  // one address is this computer's
      {"davfs", "http://localhost:8080/dav", "rw", K::LocalShare, "hostip:127.0.0.1+::1"},
  };
  std::vector<fs::path> points;
  int minor = 100;
  for (const auto& c : cases) {
    // Each mount gets a device number of its own, so that a lookup cannot land on another row's
    // mount. The major number 0 is what Linux uses for file systems without a block device.
    const std::string n = std::to_string(minor++);
    points.push_back(f.mount("m" + n, "0:" + n, c.type, c.source, c.options));
  }
  // Written once, after the last row, so each lookup has to choose its mount from the full table.
  f.write_table();
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Case& c = cases[i];
    const Independence found = independence_of(points[i] / "Footage", f.env);
    EXPECT_EQ(found, (Independence{c.key, c.kind})) << c.type << " " << c.source;
    EXPECT_EQ(counts_as_separate_drive(found.kind), c.kind == K::Network) << c.type << " " << c.source;
    // A share served by this computer is still reached as a network path, though it does not count
    // as a drive. The two questions must not be merged.
    EXPECT_EQ(is_network_path(points[i] / "Footage", f.env), c.kind == K::Network || c.kind == K::LocalShare)
        << c.type << " " << c.source;
  }
  // A share that names no server cannot be told apart from any other.
  const fs::path nameless = f.mount("nameless", "0:99", "fuse.sshfs", "//@/x");
  f.write_table();
  EXPECT_EQ(independence_of(nameless, f.env), (Independence{"dev://@/x", K::Unknown}));
}

// The two kinds that count give no sentence. For the others the caller passes the place already in
// quotes, and it has to reappear unchanged.
TEST(IndependenceRule, EveryKindThatDoesNotCountSaysWhyAndNamesThePlace) {
  EXPECT_EQ(not_separate_sentence(StorageKind::Disk, "'/d'"), std::nullopt);
  EXPECT_EQ(not_separate_sentence(StorageKind::Network, "'/d'"), std::nullopt);
  EXPECT_EQ(not_separate_sentence(StorageKind::LocalShare, "'/mnt/s'"),
            "'/mnt/s' is a share served by this computer, so the copy there is on one of this computer's own drives "
            "and does not count as a separate drive toward a safe-to-format result");
  // For these kinds only the place and the refusal are checked, so the rest of the wording may
  // change.
  for (auto kind : {StorageKind::Memory, StorageKind::Unknown}) {
    const auto sentence = not_separate_sentence(kind, "'/mnt/x'");
    ASSERT_TRUE(sentence.has_value());
    EXPECT_NE(sentence->find("'/mnt/x'"), std::string::npos) << *sentence;
    EXPECT_NE(sentence->find("does not count as a separate drive"), std::string::npos) << *sentence;
  }
}

TEST(NetworkKey, NormalisesAndResolves) {
  testing::FakeSystem f;
  f.hosts["nas.local"] = {"192.168.1.20"};
  // One address is listed twice and must appear once. The key sorts the addresses as text, which
  // puts the one ending in .10 before the one ending in .9. The order in which a resolver answers
  // therefore cannot change the key.
  f.hosts["multi"] = {"10.0.0.9", "10.0.0.10", "fe80::1", "10.0.0.9"};
  struct Case {
    const char* server;
    const char* key;
  } cases[] = {
      {"NAS.local.", "hostip:192.168.1.20"},
      {"  nas.local..", "hostip:192.168.1.20"},
      {"multi", "hostip:10.0.0.10+10.0.0.9+fe80::1"},
      {"Unknown.Example.", "host:unknown.example"},
      {"", "host:"},
  };
  // Outer blanks, upper case and all trailing dots go before the lookup, so different spellings of
  // a name share a key. A name without an answer is used itself, after "host:".
  for (const auto& c : cases) EXPECT_EQ(network_key(c.server, f.env), c.key) << c.server;
}

// This step only cuts the server out. Case and a trailing dot are kept, as in "SERVER.", and are
// left to network_key. In "//nas/takes@day2" the "@" belongs to the folder, so the server has to
// be cut off at the slash before a user name is looked for.
TEST(NetworkKey, ServerOfMountSources) {
  struct Case {
    const char* source;
    const char* server;
  } cases[] = {
      {"//Server/share", "Server"},
      {"//SERVER./share", "SERVER."},
      {"//user@Server/share", "Server"},
      {"//nas/takes@day2", "nas"},
      {"//@/x", ""},
      {"server:/export/footage", "server"},
      {"alice@cutting-room:/media", "cutting-room"},
      {"[fd00::5]:/export", "fd00::5"},
      {"//[fd00::5]/share", "fd00::5"},
      {"https://alice@dav.example:8443/remote.php", "dav.example"},
      {"http://[fd00::5]:8080/dav", "fd00::5"},
      {"curlftpfs#ftp://user@ftp.example/", "ftp.example"},
      {":/x", ""},
      {"tmpfs", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(server_of_source(c.source), c.server) << c.source;
}

// Through the system resolver: numeric names need no network.
TEST(NetworkKey, NumericAddressesThroughTheSystemResolver) {
  EXPECT_EQ(network_key("127.0.0.1"), "hostip:127.0.0.1");
  // The short numeric form is turned into the full address by the resolver, so both must give one
  // key.
  EXPECT_EQ(network_key("127.1"), network_key("127.0.0.1"));
  // The address itself begins with two colons, which gives three in a row after "hostip".
  EXPECT_EQ(network_key("::1"), "hostip:::1");
}

// The running computer through the system: its loopback, the addresses of
// its interfaces and its host name all serve a share from its own drives.
TEST(NetworkKey, ThisComputerByTheSystemsOwnAnswers) {
  EXPECT_EQ(share_independence("127.0.0.1").kind, StorageKind::LocalShare);
  EXPECT_EQ(share_independence("localhost").kind, StorageKind::LocalShare);
  const auto own = VolumeEnv::live().own_addresses();
  // Without this check an empty list would let the loop below pass without testing anything.
  ASSERT_FALSE(own.empty());
  for (const auto& address : own) EXPECT_EQ(share_independence(address).kind, StorageKind::LocalShare) << address;
  // A computer may have no host name set, and then there is nothing to check.
  if (auto name = VolumeEnv::live().own_host_name(); name && !name->empty()) {
    EXPECT_EQ(share_independence(*name).kind, StorageKind::LocalShare) << *name;
  }
  const std::string elsewhere = "198.51.100.77";  // a documentation address
  // If the computer running the test did hold this address, a local share would be the right
  // answer, so the check is left out in that case.
  if (std::find(own.begin(), own.end(), elsewhere) == own.end()) {
    EXPECT_EQ(share_independence(elsewhere).kind, StorageKind::Network);
  }
}

}  // namespace
}  // namespace offload_core::volume
