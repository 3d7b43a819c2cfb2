// The application side of a wrap: checks the card, unmounts its disk, asks
// for administrator rights (pkexec) to run this program's worker on the
// partition, and mounts the card again whenever nothing was changed.
// Each call blocks until the operator has answered the password prompt.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "engine/volume/drive_list.h"
#include "engine/volume/partition_device.h"
#include "platform/tool_runner.h"

namespace offload_core::fake_format {

// What a wrap needs of the system; tests replace each piece.
struct WrapEnv {
  std::shared_ptr<velk::platform::ToolRunner> tools;  // runs udisksctl and pkexec
  std::function<std::optional<std::string>(const std::filesystem::path& card)> partition_device;
  std::function<std::vector<volume::DriveInfo>()> list_drives;
  std::function<std::optional<volume::DeviceIdentity>(const std::string& device)> device_identity;
  // The mounted devices ("/dev/sdb1") of the disk that holds the partition, the partition included.
  std::function<std::vector<std::string>(const std::string& partition_device)> mounted_devices_of_disk;
  // This program's executable, for the worker run.
  std::function<velk::Result<std::string>()> own_executable;
  // Whether a partition device may be flipped, judged before the
  // administrator prompt opens (check_card_partition_before_prompt); the
  // worker checks again with its rights. `mounted_ok` for a wrap, whose card
  // is still mounted then.
  std::function<velk::Status(const std::string& partition_device, bool mounted_ok)> check_partition;

  static WrapEnv live();
};

inline constexpr const char* kNotRemovableMedia =
    "this drive is not removable media - Wrap only ever touches an ejectable card";

// True for a listed drive whose hardware facts positively say it is external
// removable media: the only drives a wrap may touch.
bool drive_may_be_wrapped(const volume::DriveInfo& drive);

// Wraps the card mounted at `card`. Refuses any drive whose hardware facts do
// not positively say it is external removable media, and a partition on the
// disk that holds the system, before anything is unmounted or asked. On
// success the card is left unmounted (it no longer carries a file system); on
// any failure after the unmount, the card is mounted again.
velk::Status apply_flip(const std::filesystem::path& card, bool not_backed_up, const WrapEnv& env = WrapEnv::live());
inline velk::Status fake_format(const std::filesystem::path& card) { return apply_flip(card, false); }
inline velk::Status fake_format_not_backed_up(const std::filesystem::path& card) { return apply_flip(card, true); }

// What identifies a card for a later unwrap: its partition device, or the
// card's path as text when it has none.
std::string wrap_handle(const std::filesystem::path& card);

// Unwraps the card whose partition device is `handle` and mounts it again.
// A handle that is not a partition device is refused: a wrapped card cannot
// be mounted, so no path can lead to it. So is, before the administrator
// prompt opens, a device that is mounted, on the disk that holds the system,
// or not on a removable card (env.check_partition).
velk::Status reverse_fake_format_by_handle(const std::string& handle, const WrapEnv& env = WrapEnv::live());

// Quotes a text for a shell command inside an AppleScript string literal:
// single-quoted for the shell, then backslashes and double quotes escaped.
std::string shell_quote(const std::string& text);

}  // namespace offload_core::fake_format
