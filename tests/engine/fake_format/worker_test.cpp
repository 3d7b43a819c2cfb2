#include "engine/fake_format/worker.h"

#include <gtest/gtest.h>

#include "engine/fake_format/flip.h"
#include "loop_disk.h"

namespace offload_core::fake_format {
namespace {

using velk::Status;

TEST(WorkerArguments, SwitchesDecideByNameThenPosition) {
  using Args = std::vector<std::string>;
  struct Case {
    Args args;
    bool starts_worker;
    FlipMode mode;
    std::string device_or_error;
  } cases[] = {
      {{"velk"}, false, FlipMode::Wrap, ""},
      {{"velk", "--wrap-device"}, false, FlipMode::Wrap, ""},
      {{"velk", "/dev/sdb1", "--unwrap-device"}, false, FlipMode::Wrap, ""},
      {{"velk", "--wrap-device=/dev/sdb1", "9"}, false, FlipMode::Wrap, ""},
      {{"velk", "--wrap-device", "/dev/sdb1", "1024"}, true, FlipMode::Wrap, "/dev/sdb1"},
      {{"velk", "--wrap-device-nb", "/dev/mmcblk0p1", "1024"}, true, FlipMode::WrapNotBackedUp, "/dev/mmcblk0p1"},
      {{"velk", "--unwrap-device", "/dev/sdc1", "1024"}, true, FlipMode::Unwrap, "/dev/sdc1"},
      // "--wrap-device" wins over "--unwrap-device" wherever they stand.
      {{"velk", "--unwrap-device", "/dev/sdc1", "1", "--wrap-device", "/dev/sdb1", "2"}, true, FlipMode::Wrap,
       "/dev/sdb1"},
      // Only the first occurrence of the deciding switch counts.
      {{"velk", "--wrap-device-nb", "/dev/sdb1", "5", "--wrap-device-nb", "/dev/sdc1", "5"}, true,
       FlipMode::WrapNotBackedUp, "/dev/sdb1"},
      // The deciding switch as the last argument starts the window, even when another switch has a device.
      {{"velk", "--unwrap-device", "/dev/sdb1", "5", "--wrap-device"}, false, FlipMode::Wrap, ""},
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
    auto request = parse_worker_request(c.args);
    ASSERT_EQ(request.has_value(), c.starts_worker) << label;
    if (!c.starts_worker) {
      EXPECT_FALSE(run_privileged_worker_if_requested(c.args).has_value()) << label;
      continue;
    }
    if (c.device_or_error.rfind("refusing", 0) == 0) {
      ASSERT_FALSE(request->ok()) << label;
      EXPECT_EQ(request->error().text(), c.device_or_error) << label;
      // The worker itself first asks whether the name is a block device at all
      // (none of these is, here), so it answers with the device refusal.
      auto outcome = run_privileged_worker_if_requested(c.args);
      ASSERT_TRUE(outcome.has_value());
      EXPECT_EQ(outcome->error().text(), "refusing: not a raw disk device") << label;
      continue;
    }
    ASSERT_TRUE(request->ok()) << label;
    EXPECT_EQ((*request)->mode, c.mode) << label;
    EXPECT_EQ((*request)->device, c.device_or_error) << label;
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
