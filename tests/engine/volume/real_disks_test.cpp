// Volume facts on real file systems: ext4 images on loop devices and a tmpfs.
// Needs root, loop devices and mount; skipped with the reason otherwise.
#include <gtest/gtest.h>

#include <string>

#include "engine/volume/independence_key.h"
#include "engine/volume/volume_serial.h"
#include "support/real_mounts.h"
#include "support/scratch.h"

namespace offload_core::volume {
namespace {

namespace fs = std::filesystem;

using velk::test::RealMounts;

// Two ext4 images on loop devices are separate file systems, so their serials must differ. Their
// data still lands on the one disk that holds the image files, so the key has to follow each loop
// device down to that disk.
TEST(RealDisks, ImagesOnTheWorkDiskShareItsKeyButNotItsSerial) {
  if (auto why = RealMounts::unavailable(); !why.empty()) GTEST_SKIP() << why;
  velk::test::ScratchDir dir;
  {
    // The inner block destroys mounts before dir, so the scratch folder outlives the mounts inside
    // it.
    RealMounts mounts;
    if (auto why = mounts.mount_ext4_image(dir / "a.img", dir / "a"); !why.empty()) {
      GTEST_SKIP() << why;
    }
    if (auto why = mounts.mount_ext4_image(dir / "b.img", dir / "b"); !why.empty()) {
      GTEST_SKIP() << why;
    }
    if (auto why = mounts.mount_tmpfs(dir / "t"); !why.empty()) GTEST_SKIP() << why;

    auto serial_a = volume_serial(dir / "a");
    // The folder not-yet is never created, so the serial must come from the file system that would
    // hold it.
    auto serial_b = volume_serial(dir / "b" / "not-yet");
    ASSERT_TRUE(serial_a.has_value());
    ASSERT_TRUE(serial_b.has_value());
    EXPECT_NE(*serial_a, *serial_b);

    std::string work_disk = independence_key(dir.path());
    // rfind with position 0 tests for a prefix.
    EXPECT_EQ(work_disk.rfind("disk:", 0), 0u) << work_disk;
    fs::create_directories(dir / "a" / "Day1");
    fs::create_directories(dir / "a" / "Day2");
    EXPECT_EQ(independence_key(dir / "a" / "Day1"), independence_key(dir / "a" / "Day2"));
    EXPECT_EQ(independence_key(dir / "a" / "Day1"), work_disk);
    EXPECT_EQ(independence_key(dir / "b"), work_disk);

    fs::create_directories(dir / "t" / "x");
    std::string ram = independence_key(dir / "t" / "x");
    EXPECT_NE(ram, work_disk);
    // A tmpfs has no disk beneath it, so its key takes the dev: form.
    EXPECT_EQ(ram, "dev:velk-test");
  }
}

}  // namespace
}  // namespace offload_core::volume
