/*
 * Checks how a card's first bytes are recognised, transformed and described. Sectors from real
 * mkfs tools go through looks_like_boot_sector, apply_wrap_transform and wrapped_kind in turn,
 * while hand-built buffers cover the HFS+ header, empty input and the refusal text. The two
 * recognisers must not overlap: a wrapped sector no longer counts as a boot sector, and a normal
 * one does not count as wrapped.
 */
#include "engine/fake_format/boot_sector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scratch.h"

namespace offload_core::fake_format {
namespace {

using velk::test::ScratchDir;

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Makes a file system on a plain image file; every "IMG" in the command is the image's path.
std::vector<std::uint8_t> first_sector_of_new_image(const ScratchDir& dir, std::string command) {
  const std::string image = "'" + (dir / "card.img").string() + "'";
  // The search resumes behind the inserted path, so an "IMG" inside the path itself is not
  // replaced again.
  for (auto at = command.find("IMG"); at != std::string::npos; at = command.find("IMG", at + image.size())) {
    command.replace(at, 3, image);
  }
  // A failing command, such as a missing mkfs tool, gives an empty result, which the caller's size
  // assertion reports.
  if (velk::test::run_shell("(" + command + ") >/dev/null 2>&1") != 0) return {};
  return bytes_of(velk::test::read_file(dir / "card.img").substr(0, kFirstSectorBytes));
}

TEST(BootSector, RealFileSystemsAreRecognisedAndTheirWrapsToo) {
  struct Case {
    const char* name;
    const char* make;
  } cases[] = {
      {"FAT32", "mkfs.vfat -F 32 -C IMG 40000"},
      {"exFAT", "truncate -s 8M IMG && mkfs.exfat IMG"},
      {"NTFS", "truncate -s 8M IMG && mkntfs -F -q -Q IMG"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    std::vector<std::uint8_t> sector = first_sector_of_new_image(dir, c.make);
    ASSERT_EQ(sector.size(), kFirstSectorBytes) << c.name;
    EXPECT_TRUE(looks_like_boot_sector(sector)) << c.name;
    EXPECT_EQ(wrapped_kind(sector), WrappedKind::NotWrapped) << c.name;

    auto wrapped = sector;
    apply_wrap_transform(wrapped, false);
    EXPECT_EQ(wrapped[510], 0xAA) << c.name;
    EXPECT_EQ(wrapped[511], 0x55) << c.name;
    EXPECT_FALSE(looks_like_boot_sector(wrapped)) << c.name;
    EXPECT_EQ(wrapped_kind(wrapped), WrappedKind::Wrapped) << c.name;

    // The signature 55 AA becomes F0 0F here instead of its complement AA 55, and that pair is
    // what tells the two kinds of wrap apart.
    auto wrapped_nb = sector;
    apply_wrap_transform(wrapped_nb, true);
    EXPECT_EQ(wrapped_nb[510], 0xF0) << c.name;
    EXPECT_EQ(wrapped_nb[511], 0x0F) << c.name;
    EXPECT_EQ(wrapped_kind(wrapped_nb), WrappedKind::WrappedNotBackedUp) << c.name;

    // The transform is its own inverse when given the same flag, so a second pass must restore
    // each byte, signature included.
    apply_wrap_transform(wrapped_nb, true);
    EXPECT_EQ(wrapped_nb, sector) << c.name;

    sector[511] = 0xAB;  // any other signature is not a card file system
    EXPECT_FALSE(looks_like_boot_sector(sector)) << c.name;
  }
}

TEST(BootSector, HfsPlusHeaderNeedsAll1028Bytes) {
  std::vector<std::uint8_t> hfs(1028, 0);
  // The explicit length keeps the zero byte, which would otherwise end the string after "H+".
  const std::string header("H+\x00\x04", 4);
  std::copy(header.begin(), header.end(), hfs.begin() + 1024);
  EXPECT_TRUE(looks_like_boot_sector(hfs));
  // The four header bytes sit at 1024 to 1027, so 1027 bytes cut off the last of them.
  EXPECT_FALSE(looks_like_boot_sector(std::span(hfs).first(1027)));

  const std::string hfsx("HX\x00\x05", 4);
  std::copy(hfsx.begin(), hfsx.end(), hfs.begin() + 1024);
  EXPECT_TRUE(looks_like_boot_sector(hfs));
}

TEST(BootSector, EmptyAndShortSectorsAreNeitherNormalNorWrapped) {
  const std::vector<std::uint8_t> zeros(kFirstSectorBytes, 0);
  EXPECT_FALSE(looks_like_boot_sector(zeros));
  EXPECT_EQ(wrapped_kind(zeros), WrappedKind::NotWrapped);
  EXPECT_EQ(wrapped_kind({}), WrappedKind::NotWrapped);
  EXPECT_FALSE(looks_like_boot_sector(std::vector<std::uint8_t>(511, 0)));
}

TEST(BootSector, RefusalDetailShowsWhatWasFound) {
  std::vector<std::uint8_t> zeros(kFirstSectorBytes, 0);
  // The first two bytes are shown as text, with a dot for the unprintable 0x01, and the next two
  // as hex, AB0C.
  zeros[1024] = 'A';
  zeros[1025] = 0x01;
  zeros[1026] = 0xAB;
  zeros[1027] = 0x0C;
  EXPECT_EQ(refusal_detail(zeros), "the first sector is empty (all zeros); at 1024 \"A.\" AB0C");

  std::vector<std::uint8_t> fat(kFirstSectorBytes, 0);
  const std::string name = "mkfs.fat";
  std::copy(name.begin(), name.end(), fat.begin() + 3);
  const std::string fat32 = "FAT32   ";
  std::copy(fat32.begin(), fat32.end(), fat.begin() + 82);
  // Bytes 510 and 511 are printed in the order they lie on the card, so this reads AA55. The
  // untouched field at 0x36 appears as eight dots.
  fat[510] = 0xAA;
  fat[511] = 0x55;
  EXPECT_EQ(refusal_detail(fat),
            "name at 3 \"mkfs.fat\", at 0x36 \"........\", at 0x52 \"FAT32   \", signature AA55");
}

}  // namespace
}  // namespace offload_core::fake_format
