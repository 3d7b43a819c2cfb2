/*
 * Builds file systems through shell commands and records each loop device and mount once it
 * exists, so the destructor knows what to undo. An ext4 image is formatted, attached and then
 * mounted; tmpfs goes straight to the mount step both share. The first command that fails ends the
 * call with a text.
 */
#include "support/real_mounts.h"

#include <unistd.h>

#include "support/scratch.h"

namespace velk::test {
namespace fs = std::filesystem;
namespace {

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

}  // namespace

RealMounts::~RealMounts() {
  // Newest first, so a mount lying inside another goes before it; loop devices follow because a
  // mounted one is still in use.
  for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) run_shell("umount " + quoted(*it) + " 2>/dev/null");
  for (const auto& loop : loops_) run_shell("losetup -d " + loop + " 2>/dev/null");
}

std::string RealMounts::unavailable() {
  if (::geteuid() != 0) return "needs root to attach loop devices and mount";
  if (!fs::exists("/dev/loop-control")) return "no /dev/loop-control: loop devices unavailable";
  return {};
}

std::string RealMounts::mount_ext4_image(const fs::path& image, const fs::path& at) {
  if (run_shell("truncate -s 8M " + quoted(image) + " && mkfs.ext4 -q -F " + quoted(image) + " >/dev/null 2>&1") !=
      0) {
    return "mkfs.ext4 failed";
  }
  std::string loop;
  if (run_shell("losetup --find --show " + quoted(image) + " 2>/dev/null", &loop) != 0) {
    return "losetup could not attach a loop device";
  }
  while (!loop.empty() && loop.back() == '\n') loop.pop_back();
  // Recorded before mounting, so the device is detached even if the mount fails.
  loops_.push_back(loop);
  return mount("mount " + loop + " " + quoted(at), at);
}

std::string RealMounts::mount_tmpfs(const fs::path& at) { return mount("mount -t tmpfs velk-test " + quoted(at), at); }

std::string RealMounts::mount(const std::string& command, const fs::path& at) {
  fs::create_directories(at);
  if (run_shell(command + " 2>/dev/null") != 0) return "mount failed";
  mounts_.push_back(at);
  return {};
}

}  // namespace velk::test
