/*
 * Flips a card's partition by running this same program with administrator rights, in either
 * direction. Wrapping starts from a mounted path: it resolves the device, tests the drive and
 * partition, unmounts the devices of that disk and only then opens the prompt. Unwrapping starts
 * from a device text and mounts the card after success. Both reach the system through WrapEnv, and
 * the refusing checks come before the first change so that an early return has nothing to undo.
 */
#include "engine/fake_format/apply_flip.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "common/text.h"
#include "engine/fake_format/worker.h"
#include "engine/fake_format/worker_device_check.h"
#include "platform/drives/disk_facts.h"

namespace offload_core::fake_format {

using velk::Error;
using velk::Status;
using namespace std::chrono_literals;
namespace platform = velk::platform;

namespace {

constexpr auto kUdisksTimeLimit = 60s;
// The operator may leave the password prompt open for a while.
constexpr auto kPromptTimeLimit = 30min;
// The exit status pkexec uses when the password dialog is dismissed. It separates a cancel,
// reported as interrupted, from other failures, which pass on the tool's error text.
constexpr int kPkexecDismissed = 126;

const char* const kNoDevice = "could not find the disk device for this card";

// Without user interaction udisksctl fails when it would need a password, instead of opening a
// second prompt.
std::vector<std::string> udisks(const char* verb, const std::string& device) {
  return {"udisksctl", verb, "-b", device, "--no-user-interaction"};
}

// Best effort: results are dropped so that the caller's own outcome is what gets reported, and one
// failed mount does not keep the remaining devices from being tried.
void remount(const WrapEnv& env, const std::vector<std::string>& devices) {
  for (const auto& device : devices) (void)env.tools->run(udisks("mount", device), kUdisksTimeLimit);
}

std::vector<std::string> worker_command(const std::string& exe, FlipMode mode, const std::string& device,
                                        std::uint64_t size) {
  return {"pkexec", exe, worker_switch(mode), device, std::to_string(size)};
}

}  // namespace

// Unknown facts refuse the drive whatever the other flags say.
bool drive_may_be_wrapped(const volume::DriveInfo& d) {
  return d.facts_known && d.ejectable && d.removable && !d.internal;
}

// Two passes, in this order because AppleScript strips its escapes before the shell sees the text.
// The input it's first becomes 'it'\''s', and then 'it'\\''s' once the backslash is doubled.
std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  quoted += "'";
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  return out;
}

Status apply_flip(const std::filesystem::path& card, bool not_backed_up, const WrapEnv& env) {
  const auto device = env.partition_device(card);
  if (!device) return Error::other(kNoDevice);

  const std::string card_text = velk::path_text(card);
  const auto drives = env.list_drives();
  // The path must equal a listed drive's path as text, so a folder inside a card is refused even
  // though its device may have been found.
  const bool allowed = std::any_of(drives.begin(), drives.end(), [&](const volume::DriveInfo& d) {
    return d.path == card_text && drive_may_be_wrapped(d);
  });
  if (!allowed) return Error::invalid_input(kNotRemovableMedia);
  if (Status checked = env.check_partition(*device, true); !checked.ok()) return checked;

  const auto identity = env.device_identity(*device);
  if (!identity) return Error::other(kNoDevice);

  std::vector<std::string> unmounted;
  // Other mounted partitions of the same disk are unmounted too, not just the card's own.
  for (const auto& mounted : env.mounted_devices_of_disk(*device)) {
    auto ran = env.tools->run(udisks("unmount", mounted), kUdisksTimeLimit);
    if (!ran) {
      remount(env, unmounted);
      return Error::other("could not run udisksctl: " + ran.error().text());
    }
    if (!ran->succeeded()) {
      remount(env, unmounted);
      return Error::other("could not unmount the card - close anything using it and try again");
    }
    // Recorded only after success, so a rollback touches just what this call unmounted: if sdb1
    // was unmounted and sdb2 is busy, only sdb1 is mounted again.
    unmounted.push_back(mounted);
  }

  // From here on each failure has to call remount before returning, since the card is already
  // unmounted.
  const auto exe = env.own_executable();
  if (!exe) {
    remount(env, unmounted);
    return Error::other("could not locate Velk: " + exe.error().text());
  }
  const FlipMode mode = not_backed_up ? FlipMode::WrapNotBackedUp : FlipMode::Wrap;
  auto ran = env.tools->run(worker_command(*exe, mode, *device, identity->size), kPromptTimeLimit);
  if (!ran) {
    remount(env, unmounted);
    return Error::other("could not ask for permission: " + ran.error().text());
  }
  if (ran->succeeded()) return velk::ok_status();
  remount(env, unmounted);
  if (ran->exit_status == kPkexecDismissed) return Error::interrupted("Wrap was cancelled - the card has not been changed.");
  return Error::other("Wrap could not get permission to change the card. " + ran->err);
}

// Take the handle while the card is still mounted. Afterwards its path can lie on the system disk,
// and the lookup would then resolve to the wrong device.
std::string wrap_handle(const std::filesystem::path& card) {
  return volume::raw_device_path(card).value_or(velk::path_text(card));
}

// There is no drive-list test here, because a wrapped card has no mount path to compare. Nothing
// is unmounted either, so the failure paths return without a remount.
Status reverse_fake_format_by_handle(const std::string& handle, const WrapEnv& env) {
  if (!is_partition_device_text(handle)) return Error::invalid_input(kNoDevice);
  if (Status checked = env.check_partition(handle, false); !checked.ok()) return checked;
  const auto identity = env.device_identity(handle);
  if (!identity) return Error::other(kNoDevice);
  const auto exe = env.own_executable();
  if (!exe) return Error::other("could not locate Velk: " + exe.error().text());
  auto ran = env.tools->run(worker_command(*exe, FlipMode::Unwrap, handle, identity->size), kPromptTimeLimit);
  if (!ran) return Error::other("could not ask for permission: " + ran.error().text());
  if (ran->succeeded()) {
    // Only now does the partition carry a readable file system again. A failed mount still counts
    // as a successful unwrap.
    remount(env, {handle});
    return velk::ok_status();
  }
  if (ran->exit_status == kPkexecDismissed) return Error::interrupted("Unwrap was cancelled - the card is still wrapped.");
  return Error::other("Unwrap could not get permission to change the card. " + ran->err);
}

WrapEnv WrapEnv::live() {
  WrapEnv env;
  env.tools = platform::system_tool_runner();
  env.partition_device = [](const std::filesystem::path& card) { return volume::raw_device_path(card); };
  env.list_drives = [] { return volume::list_drives(); };
  env.device_identity = [](const std::string& device) { return volume::device_identity(device); };
  env.mounted_devices_of_disk = [](const std::string& partition) {
    const platform::DriveRoots roots;
    // Cuts "/dev/sdb1" down to "sdb1". When no device number is found the list starts empty, and
    // the partition is added below.
    const auto dev = platform::device_number_of(roots, partition.substr(partition.rfind('/') + 1));
    auto devices = dev ? platform::mounted_devices_of_disk(roots, *dev) : std::vector<std::string>{};
    // The card itself was found mounted a moment ago; never skip its unmount.
    if (std::find(devices.begin(), devices.end(), partition) == devices.end()) devices.push_back(partition);
    return devices;
  };
  env.check_partition = [](const std::string& device, bool mounted_ok) {
    return check_card_partition_before_prompt(device, mounted_ok);
  };
  env.own_executable = []() -> velk::Result<std::string> {
    std::error_code ec;
    // This link names the running executable, so the worker started by pkexec is the same program
    // as the caller.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return Error::from_errno(ec.value());
    return exe.string();
  };
  return env;
}

}  // namespace offload_core::fake_format
