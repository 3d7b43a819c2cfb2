#include "engine/fake_format/worker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>

#include "engine/fake_format/apply_flip.h"
#include "engine/fake_format/flip.h"
#include "engine/fake_format/worker_device_check.h"
#include "loop_disk.h"
#include "platform/block/device_number.h"
#include "support/fake_sysfs.h"
#include "support/fake_tool_runner.h"

namespace offload_core::fake_format {
namespace {

namespace fs = std::filesystem;
namespace platform = velk::platform;
using velk::Status;

TEST(WorkerArguments, OnlyProgramSwitchDeviceAndSizeStartTheWorker) {
  using Args = std::vector<std::string>;
  const std::string malformed(kMalformedWorkerRequest);
  struct Case {
    Args args;
    bool asks_for_worker;
    FlipMode mode;
    std::string device_or_error;
  } cases[] = {
      {{"velk"}, false, FlipMode::Wrap, ""},
      {{"velk", "--automation"}, false, FlipMode::Wrap, ""},
      {{"velk", "--wrap-device", "/dev/sdb1", "1024"}, true, FlipMode::Wrap, "/dev/sdb1"},
      {{"velk", "--wrap-device-nb", "/dev/mmcblk0p1", "1024"}, true, FlipMode::WrapNotBackedUp, "/dev/mmcblk0p1"},
      {{"velk", "--unwrap-device", "/dev/sdc1", "1024"}, true, FlipMode::Unwrap, "/dev/sdc1"},
      // A switch anywhere asks for the worker: any other shape is refused,
      // never taken for a normal start (which would open the window with
      // the worker's rights).
      {{"velk", "--wrap-device"}, true, FlipMode::Wrap, malformed},
      {{"velk", "/dev/sdb1", "--unwrap-device"}, true, FlipMode::Wrap, malformed},
      {{"velk", "--wrap-device=/dev/sdb1", "9"}, true, FlipMode::Wrap, malformed},
      {{"velk", "--automation", "--wrap-device", "/dev/sdb1", "5"}, true, FlipMode::Wrap, malformed},
      {{"velk", "--wrap-device", "/dev/sdb1", "5", "--automation"}, true, FlipMode::Wrap, malformed},
      {{"velk", "--unwrap-device", "/dev/sdc1", "1", "--wrap-device", "/dev/sdb1", "2"}, true, FlipMode::Wrap,
       malformed},
      {{"velk", "--wrap-device-nb", "/dev/sdb1", "5", "--wrap-device-nb", "/dev/sdc1", "5"}, true, FlipMode::Wrap,
       malformed},
      {{"velk", "--wrap-device", "--unwrap-device", "/dev/sdb1"}, true, FlipMode::Wrap, malformed},
      {{"velk", "--unwrap-device", "/dev/sdb1", "5", "--wrap-device"}, true, FlipMode::Wrap, malformed},
      {{"velk", "--wrap-device", "sdb1", "5"}, true, FlipMode::Wrap, "refusing: not a raw disk device"},
      {{"velk", "--wrap-device", "/dev/disk/by-id/usb-card", "5"}, true, FlipMode::Wrap,
       "refusing: not a raw disk device"},
      {{"velk", "--wrap-device", "/dev/../etc/passwd", "5"}, true, FlipMode::Wrap, "refusing: not a raw disk device"},
      {{"velk", "--wrap-device", "/dev/sdb1"}, true, FlipMode::Wrap,
       "refusing: the size of the card to change was not given"},
      {{"velk", "--wrap-device", "/dev/sdb1", "12x"}, true, FlipMode::Wrap,
       "refusing: the size of the card to change was not given"},
  };
  for (const auto& c : cases) {
    const std::string label = ::testing::PrintToString(c.args);
    std::vector<std::string> looked_at;
    auto request = parse_worker_request(c.args, [&looked_at](const std::string& device) {
      looked_at.push_back(device);
      return true;
    });
    ASSERT_EQ(request.has_value(), c.asks_for_worker) << label;
    if (!c.asks_for_worker) {
      EXPECT_FALSE(run_privileged_worker_if_requested(c.args, false).has_value()) << label;
      continue;
    }
    if (c.device_or_error.rfind("refusing", 0) == 0) {
      ASSERT_FALSE(request->ok()) << label;
      EXPECT_EQ(request->error().text(), c.device_or_error) << label;
      // A malformed list is refused before any device is looked at.
      if (c.device_or_error == malformed) {
        EXPECT_TRUE(looked_at.empty()) << label;
      }
      // The worker itself asks whether the name is a block device at all
      // (none of these is, here), so a well-formed list ends with the device
      // refusal.
      auto outcome = run_privileged_worker_if_requested(c.args, false);
      ASSERT_TRUE(outcome.has_value()) << label;
      EXPECT_EQ(outcome->error().text(),
                c.device_or_error == malformed ? malformed : "refusing: not a raw disk device")
          << label;
      continue;
    }
    ASSERT_TRUE(request->ok()) << label;
    EXPECT_EQ((*request)->mode, c.mode) << label;
    EXPECT_EQ((*request)->device, c.device_or_error) << label;
    EXPECT_EQ(looked_at, std::vector<std::string>{c.device_or_error}) << label;
  }
}

// The administrator prompt runs this program only as the worker: started
// by it without a worker request, the program refuses instead of opening
// its window as the administrator.
TEST(WorkerArguments, AStartByTheAdministratorPromptNeverOpensTheWindow) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"velk"}, {"velk", "--automation"}}) {
    auto outcome = run_privileged_worker_if_requested(args, true);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->error().text(), kNoWindowAsAdministrator);
    EXPECT_FALSE(run_privileged_worker_if_requested(args, false).has_value());
  }
}

std::string run_worker_failure(const std::vector<std::string>& args) {
  auto outcome = run_privileged_worker_if_requested(args);
  if (!outcome) return "<no worker>";
  if (outcome->ok()) return "<success>";
  return outcome->error().text();
}

TEST(WorkerChecks, RefusesAnythingButAnUnmountedRemovableCardPartition) {
  EXPECT_EQ(run_worker_failure({"velk", "--wrap-device", "/dev/null", "1"}), "refusing: not a raw disk device");
  EXPECT_EQ(run_worker_failure({"velk", "--wrap-device", "/dev/foo"}), "refusing: not a raw disk device");

  test::LoopDisk disk;
  if (!disk.skip_reason().empty()) GTEST_SKIP() << disk.skip_reason();
  const std::string before = disk.contents();
  const std::string size = std::to_string(disk.partition_size());

  // A loop device is a disk image, never removable media.
  EXPECT_EQ(run_worker_failure({"velk", "--wrap-device", disk.partition(), size}),
            "refusing: " + disk.partition() + " is not on a removable, USB or SD card drive");
  EXPECT_EQ(run_worker_failure({"velk", "--unwrap-device", disk.partition(), "4096"}),
            "refusing: " + disk.partition() + " holds " + size + " bytes, not the 4096 bytes of the card that was "
            "checked");

  EXPECT_EQ(disk.contents(), before);
}

TEST(WorkerChecks, RefusesAMountedPartition) {
  test::LoopDisk disk;
  if (!disk.skip_reason().empty()) GTEST_SKIP() << disk.skip_reason();
  if (!disk.format_ext4_and_mount()) GTEST_SKIP() << "the loop partition could not be mounted here";
  const std::string before = disk.contents();
  const std::string size = std::to_string(disk.partition_size());
  // The kernel refuses the exclusive open of a mounted partition; the worker's own check backs that up.
  const std::string mounted = run_worker_failure({"velk", "--wrap-device", disk.partition(), size});
  EXPECT_TRUE(mounted == "could not open " + disk.partition() + ": Device or resource busy" ||
              mounted.rfind("refusing: " + disk.partition() + " is mounted at ", 0) == 0)
      << mounted;
  EXPECT_EQ(disk.contents(), before);
}

// A fake drive tree in which a real partition (the loop disk's, so that it
// can be opened and measured) is the first partition "sdz1" of a removable
// card reader disk "sdz", beside an internal disk "sda" with "sda1".
class CardReaderTree {
 public:
  explicit CardReaderTree(platform::DeviceNumber partition) : sys_(dir_ / "sys") {
    sys_.add_disk("sdz", {8, 240});
    sys_.add_partition("sdz", "sdz1", partition);
    const fs::path reader = dir_ / "sys/devices/pci0000:00/block/sdz";
    velk::test::write_file(reader / "removable", "1\n");
    fs::create_directories(dir_ / "sys/block");
    fs::create_directory_symlink(reader, dir_ / "sys/block/sdz");
    sys_.add_disk("sda", {8, 224});
    sys_.add_partition("sda", "sda1", {8, 225});
    roots_.sys = dir_ / "sys";
    roots_.proc = dir_ / "proc";
    roots_.dev = dir_ / "dev";
    roots_.udev_data = dir_ / "udev";
  }

  // The system's root file system, as one mount table line.
  void root_on(const std::string& mount_line) { velk::test::write_file(dir_ / "proc/self/mountinfo", mount_line); }
  // A second partition of the card reader's disk: the file system of the
  // scratch folder stands in for it.
  platform::DeviceNumber add_second_partition_holding_scratch() {
    const platform::DeviceNumber scratch = *platform::device_of_path(dir_.path());
    sys_.add_partition("sdz", "sdz2", scratch);
    return scratch;
  }
  // A live system's root: an image file on the card reader's disk, seen
  // through a loop device.
  void root_on_loop_image_on_the_reader() {
    add_second_partition_holding_scratch();
    velk::test::write_file(dir_ / "live/filesystem.squashfs", "image");
    sys_.add_loop("loop9", {7, 99}, (dir_ / "live/filesystem.squashfs").string());
    root_on("1 0 7:99 / / ro - squashfs /dev/loop9 ro\n");
  }
  const platform::DriveRoots& roots() const { return roots_; }

 private:
  velk::test::ScratchDir dir_;
  velk::test::FakeSysfs sys_;
  platform::DriveRoots roots_;
};

TEST(WorkerChecks, RefusesTheSystemsDiskAndAcceptsACardReaderPartition) {
  test::LoopDisk disk;
  if (!disk.skip_reason().empty()) GTEST_SKIP() << disk.skip_reason();
  const int fd = ::open(disk.partition().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  const platform::DeviceNumber partition{major(st.st_rdev), minor(st.st_rdev)};
  const std::string holds_system = "refusing: " + disk.partition() + " is on the disk that holds the system";

  struct Case {
    const char* what;
    std::function<void(CardReaderTree&)> root;
    std::string outcome;
  } cases[] = {
      {"the root on the internal disk", [](CardReaderTree& t) { t.root_on("1 0 8:225 / / rw - ext4 /dev/sda1 rw\n"); },
       ""},
      {"the root on the reader's other partition",
       [](CardReaderTree& t) {
         const auto sdz2 = t.add_second_partition_holding_scratch();
         t.root_on("1 0 " + platform::device_text(sdz2) + " / / rw - ext4 /dev/sdz2 rw\n");
       },
       holds_system},
      {"a live system's root on a loop device over an image on the reader",
       [](CardReaderTree& t) { t.root_on_loop_image_on_the_reader(); }, holds_system},
  };
  for (const auto& c : cases) {
    CardReaderTree tree(partition);
    c.root(tree);
    const Status checked = CardPartitionCheck(disk.partition_size(), tree.roots()).check(fd, disk.partition());
    EXPECT_EQ(checked.ok() ? "" : checked.error().text(), c.outcome) << c.what;
  }
  ::close(fd);
}

// The program refuses what the worker would, before the administrator prompt
// opens: the system's disk, a mounted partition for an unwrap, and anything
// the drive list does not show as a removable card. The device is looked at
// by name; the program has no rights to open it.
TEST(WorkerChecks, TheProgramRefusesBeforeThePromptOpens) {
  test::LoopDisk disk;
  if (!disk.skip_reason().empty()) GTEST_SKIP() << disk.skip_reason();
  struct stat st {};
  ASSERT_EQ(::stat(disk.partition().c_str(), &st), 0);
  const platform::DeviceNumber partition{major(st.st_rdev), minor(st.st_rdev)};
  const std::string p = disk.partition();
  const std::string root_elsewhere = "1 0 8:225 / / rw - ext4 /dev/sda1 rw\n";

  struct Case {
    const char* what;
    std::string mounts;  // the mount table; empty: the root on the reader's other partition
    bool usb_reader;     // the reader's disk is on USB, as a card reader is
    bool mounted_ok;
    std::string outcome;
  } cases[] = {
      {"a card in a USB reader", root_elsewhere, true, false, ""},
      {"the same card still mounted, for an unwrap", root_elsewhere + "2 1 " + platform::device_text(partition) +
           " / /media/alice/CARD rw - vfat " + p + " rw\n", true, false,
       "refusing: " + p + " is mounted at /media/alice/CARD"},
      {"the same card still mounted, for a wrap", root_elsewhere + "2 1 " + platform::device_text(partition) +
           " / /media/alice/CARD rw - vfat " + p + " rw\n", true, true, ""},
      {"the system's disk", "", true, false, "refusing: " + p + " is on the disk that holds the system"},
      {"a reader whose bus is not known", root_elsewhere, false, false, kNotRemovableMedia},
  };
  for (const auto& c : cases) {
    CardReaderTree tree(partition);
    if (c.mounts.empty()) {
      const auto sdz2 = tree.add_second_partition_holding_scratch();
      tree.root_on("1 0 " + platform::device_text(sdz2) + " / / rw - ext4 /dev/sdz2 rw\n");
    } else {
      tree.root_on(c.mounts);
    }
    if (c.usb_reader) velk::test::write_file(tree.roots().udev_data / "b8:240", "E:ID_BUS=usb\n");
    const Status checked = check_card_partition_before_prompt(p, c.mounted_ok, tree.roots());
    EXPECT_EQ(checked.ok() ? "" : checked.error().text(), c.outcome) << c.what;
  }

  // On the running system: a loop device is a disk image, never a card, and
  // a name that is no block device is refused as such.
  EXPECT_EQ(check_card_partition_before_prompt(p, false).error().text(), kNotRemovableMedia);
  EXPECT_EQ(check_card_partition_before_prompt("/dev/null", false).error().text(),
            "refusing: /dev/null is not a block device");

  // Unwrap and wrap ask the same before anything runs: no password prompt opens.
  WrapEnv env = WrapEnv::live();
  auto tools = std::make_shared<velk::test::FakeToolRunner>();
  env.tools = tools;
  env.list_drives = [] {
    volume::DriveInfo card;
    card.path = "/media/alice/CARD";
    card.ejectable = card.removable = card.facts_known = true;
    return std::vector<volume::DriveInfo>{card};
  };
  env.partition_device = [p](const fs::path&) { return std::optional<std::string>(p); };
  EXPECT_EQ(reverse_fake_format_by_handle(p, env).error().text(), kNotRemovableMedia);
  EXPECT_EQ(apply_flip("/media/alice/CARD", false, env).error().text(), kNotRemovableMedia);
  EXPECT_TRUE(tools->calls.empty());
}

// Stands in for the removable-disk check: a loop device is never removable.
class AcceptAnyTarget final : public FlipTargetCheck {
 public:
  Status check(int, const std::string&) const override { return velk::ok_status(); }
};

TEST(WorkerFlip, WrapThenUnwrapLeavesALoopPartitionByteIdentical) {
  test::LoopDisk disk;
  if (!disk.skip_reason().empty()) GTEST_SKIP() << disk.skip_reason();
  const std::string saved = disk.contents();
  AcceptAnyTarget accept;
  for (FlipMode mode : {FlipMode::Wrap, FlipMode::WrapNotBackedUp}) {
    ASSERT_TRUE(flip_raw_device(disk.partition(), mode, accept).ok());
    const std::string wrapped = disk.contents();
    EXPECT_NE(wrapped.substr(0, kWrapRegionBytes), saved.substr(0, kWrapRegionBytes));
    EXPECT_EQ(wrapped.substr(kWrapRegionBytes), saved.substr(kWrapRegionBytes));
    Status unwrap = flip_raw_device(disk.partition(), FlipMode::Unwrap, accept);
    ASSERT_TRUE(unwrap.ok()) << unwrap.error().text();
    EXPECT_EQ(disk.contents(), saved);
  }
}

}  // namespace
}  // namespace offload_core::fake_format
