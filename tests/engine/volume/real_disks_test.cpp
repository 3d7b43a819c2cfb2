// Volume facts on real file systems: ext4 images on loop devices and a tmpfs.
// Needs root, loop devices and mount; skipped with the reason otherwise.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/volume/independence_key.h"
#include "engine/volume/volume_serial.h"
#include "support/scratch.h"

namespace offload_core::volume {
namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Attaches and mounts images; undoes all of it, in reverse, when it goes away.
class RealMounts {
 public:
  ~RealMounts() {
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) {
      velk::test::run_shell("umount " + quoted(*it) + " 2>/dev/null");
    }
    for (const auto& loop : loops_) velk::test::run_shell("losetup -d " + loop + " 2>/dev/null");
  }

  // An ext4 image file attached to a loop device and mounted at `at`; empty
  // text on success, else why it could not be done.
  std::string mount_ext4_image(const fs::path& image, const fs::path& at) {
    if (velk::test::run_shell("truncate -s 8M " + quoted(image) + " && mkfs.ext4 -q -F " +
                              quoted(image) + " >/dev/null 2>&1") != 0) {
      return "mkfs.ext4 failed";
    }
    std::string loop;
    if (velk::test::run_shell("losetup --find --show " + quoted(image) + " 2>/dev/null", &loop) != 0) {
      return "losetup could not attach a loop device";
    }
    while (!loop.empty() && loop.back() == '\n') loop.pop_back();
    loops_.push_back(loop);
    return mount("mount " + loop + " " + quoted(at), at);
  }

  std::string mount_tmpfs(const fs::path& at) { return mount("mount -t tmpfs velk-test " + quoted(at), at); }

 private:
  std::string mount(const std::string& command, const fs::path& at) {
    fs::create_directories(at);
    if (velk::test::run_shell(command + " 2>/dev/null") != 0) return "mount failed";
    mounts_.push_back(at);
    return {};
  }
  std::vector<fs::path> mounts_;
  std::vector<std::string> loops_;
};

TEST(RealDisks, ImagesOnTheWorkDiskShareItsKeyButNotItsSerial) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to attach loop devices and mount";
  if (!fs::exists("/dev/loop-control")) GTEST_SKIP() << "no /dev/loop-control: loop devices unavailable";
  velk::test::ScratchDir dir;
  {
    RealMounts mounts;
    if (auto why = mounts.mount_ext4_image(dir / "a.img", dir / "a"); !why.empty()) {
      GTEST_SKIP() << why;
    }
    if (auto why = mounts.mount_ext4_image(dir / "b.img", dir / "b"); !why.empty()) {
      GTEST_SKIP() << why;
    }
    if (auto why = mounts.mount_tmpfs(dir / "t"); !why.empty()) GTEST_SKIP() << why;

    auto serial_a = volume_serial(dir / "a");
    auto serial_b = volume_serial(dir / "b" / "not-yet");
    ASSERT_TRUE(serial_a.has_value());
    ASSERT_TRUE(serial_b.has_value());
    EXPECT_NE(*serial_a, *serial_b);

    std::string work_disk = independence_key(dir.path());
    EXPECT_EQ(work_disk.rfind("disk:", 0), 0u) << work_disk;
    fs::create_directories(dir / "a" / "Day1");
    fs::create_directories(dir / "a" / "Day2");
    EXPECT_EQ(independence_key(dir / "a" / "Day1"), independence_key(dir / "a" / "Day2"));
    EXPECT_EQ(independence_key(dir / "a" / "Day1"), work_disk);
    EXPECT_EQ(independence_key(dir / "b"), work_disk);

    fs::create_directories(dir / "t" / "x");
    std::string ram = independence_key(dir / "t" / "x");
    EXPECT_NE(ram, work_disk);
    EXPECT_EQ(ram, "dev:velk-test");
  }
}

}  // namespace
}  // namespace offload_core::volume
