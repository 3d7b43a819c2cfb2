// The wrap state of a mounted card, the check after a wrap and a partition's
// identity, read from a real loop partition.
#include "engine/fake_format/card_state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/volume/partition_device.h"
#include "loop_disk.h"
#include "support/scratch.h"

namespace offload_core::fake_format {
namespace {

namespace fs = std::filesystem;

// The marks of a FAT32 boot sector that recognition looks for, in the first
// kilobyte of an otherwise empty boot block.
std::vector<std::uint8_t> fat32_boot_block() {
  std::vector<std::uint8_t> block(1024, 0);
  std::memcpy(block.data() + 82, "FAT32   ", 8);
  block[510] = 0x55;
  block[511] = 0xAA;
  return block;
}

// A loop partition with ext4 on it, mounted read-only where removable drives
// are mounted ("/mnt/<name>"). Its first kilobyte is ext4's unused boot block,
// so a test can write there what a card, or a wrapped card, holds at its
// start and mount the same file system again.
class MountedLoopCard : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!disk_.skip_reason().empty()) GTEST_SKIP() << disk_.skip_reason();
    card_ = "/mnt/velk-test-card-" + std::to_string(::getpid());
    if (!disk_.format_ext4_and_mount(card_)) GTEST_SKIP() << "the loop partition could not be mounted at " << card_;
  }

  void write_boot_block(const std::vector<std::uint8_t>& bytes) {
    disk_.unmount();
    const int fd = ::open(disk_.partition().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::fsync(fd), 0);
    ::close(fd);
    ASSERT_TRUE(disk_.mount());
  }

  test::LoopDisk disk_;
  fs::path card_;
};

TEST_F(MountedLoopCard, StateAndWrapCheckFollowTheFirstSector) {
  const auto fat = fat32_boot_block();
  auto wrapped = fat;
  apply_wrap_transform(wrapped, false);
  auto wrapped_nb = fat;
  apply_wrap_transform(wrapped_nb, true);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> boot_block;  // empty: as mkfs left it
    CardState state;
    std::uint8_t verified_wrapped, verified_not_backed_up;
  } cases[] = {
      // ext4, which the boot-sector test does not know: mounted and listed,
      // it is a readable card, never a damaged one.
      {"another file system", {}, CardState::Readable, 0, 0},
      {"a card", fat, CardState::Readable, 0, 0},
      {"a wrapped card", wrapped, CardState::Wrapped, 1, 0},
      {"a card wrapped without backup", wrapped_nb, CardState::WrappedNotBackedUp, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.boot_block.empty()) write_boot_block(c.boot_block);
    const auto sector = read_first_sector(card_ / "lost+found");
    ASSERT_TRUE(sector.has_value());
    EXPECT_EQ(std::string(sector->begin(), sector->end()), disk_.contents().substr(0, kFirstSectorBytes));
    EXPECT_EQ(card_state(card_), c.state);
    EXPECT_EQ(verify_wrapped(card_, false), c.verified_wrapped);
    EXPECT_EQ(verify_wrapped(card_, true), c.verified_not_backed_up);
  }
}

TEST_F(MountedLoopCard, DeviceIdentityFromTheSystemsRecords) {
  const std::string name = fs::path(disk_.partition()).filename();
  for (const std::string& device : {disk_.partition(), name}) {
    const auto id = volume::device_identity(device);
    ASSERT_TRUE(id.has_value()) << device;
    EXPECT_EQ(id->size, disk_.partition_size()) << device;
  }
  // Partition type and label come from the udev database.
  struct stat st {};
  ASSERT_EQ(::stat(disk_.partition().c_str(), &st), 0);
  velk::test::ScratchDir udev;
  velk::test::write_file(udev / ("b" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev))),
                         "S:disk/by-label/A001\nE:ID_PART_ENTRY_TYPE=0xc\nE:ID_FS_LABEL=A001\n");
  volume::VolumeEnv env = volume::VolumeEnv::live();
  env.udev_data = udev.path();
  const auto id = volume::device_identity(disk_.partition(), env);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->partition_type, "0xc");
  EXPECT_EQ(id->volume_name, "A001");

  EXPECT_FALSE(volume::device_identity(name + "9").has_value());
  EXPECT_FALSE(volume::device_identity("../" + name).has_value());
}

// A folder that is not a mounted card has no first sector to read: it is
// readable when it can be listed and unknown when it cannot.
TEST(CardState, WithoutAFirstSectorTheListingDecides) {
  velk::test::ScratchDir dir;
  EXPECT_FALSE(read_first_sector(dir.path()).has_value());
  EXPECT_EQ(card_state(dir.path()), CardState::Readable);
  EXPECT_EQ(card_state(dir / "pulled"), CardState::Unknown);
  EXPECT_EQ(verify_wrapped(dir.path(), false), 2);
}

}  // namespace
}  // namespace offload_core::fake_format
