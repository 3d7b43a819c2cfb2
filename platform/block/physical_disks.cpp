/*
 * Walks sysfs from a device number down to the disks and loop devices beneath it. The number is
 * resolved to its real folder, a partition gives way to its parent folder, and collect then
 * recurses through "slaves" until a folder lists none, filing each bottom device under loops or
 * disks. One set of visited folders serves the whole walk. loop_backing_device stands apart: it
 * asks the loop driver by ioctl and reads no sysfs.
 */
#include "platform/block/physical_disks.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

namespace velk::platform {
namespace {

namespace fs = std::filesystem;

// Deep enough for partition -> LUKS -> LVM -> md -> loop stacks; a guard
// against a looping tree, not a real limit.
constexpr int kMaxDepth = 16;

std::optional<std::string> read_small_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::optional<fs::path> resolved(const fs::path& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

// The kernel puts a "partition" attribute in a partition's folder and nests that folder inside its
// disk's: block/sdb/sdb1 has one, block/sdb does not.
bool is_partition_dir(const fs::path& dir) {
  std::error_code ec;
  return fs::exists(dir / "partition", ec);
}

fs::path whole_disk_dir(const fs::path& dir) {
  return is_partition_dir(dir) ? dir.parent_path() : dir;
}

// Expects the canonical folder of a whole disk, because seen compares paths as they are written.
// For a dm-0 built on sda2 and sdb1 it recurses into sda and sdb, and both names end up in disks.
void collect(const fs::path& disk_dir, int depth, std::set<fs::path>& seen,
             std::set<std::string>& disks, std::vector<LoopLeaf>& loops) {
  // An array on sda1 and sda2 leads to sda twice; the second visit ends here, as would a cycle.
  if (!seen.insert(disk_dir).second) return;
  std::string name = disk_dir.filename().string();
  std::error_code ec;
  std::vector<fs::path> below;
  // At the depth limit the slaves are not read, so the device reached there is filed as a bottom
  // one.
  if (depth < kMaxDepth) {
    for (fs::directory_iterator it(disk_dir / "slaves", ec), end; !ec && it != end;
         it.increment(ec)) {
      // Entries in "slaves" are links, so they are resolved first: the parent of the link itself
      // would be the "slaves" folder, not the disk.
      if (auto target = resolved(it->path())) below.push_back(whole_disk_dir(*target));
    }
  }
  if (!below.empty()) {
    for (const auto& b : below) collect(b, depth + 1, seen, disks, loops);
    return;
  }
  // A loop device whose backing_file cannot be read falls through and is listed as a disk.
  if (auto backing = read_small_file(disk_dir / "loop" / "backing_file")) {
    LoopLeaf leaf;
    leaf.loop_name = name;
    std::string text = *backing;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    constexpr std::string_view kDeleted = " (deleted)";
    // "/a.img (deleted)" becomes "/a.img" with the flag set. The strict comparison means that
    // cutting the mark never leaves an empty path.
    if (text.size() > kDeleted.size() &&
        std::string_view(text).substr(text.size() - kDeleted.size()) == kDeleted) {
      text.resize(text.size() - kDeleted.size());
      leaf.backing_deleted = true;
    }
    leaf.backing_file = std::move(text);
    loops.push_back(std::move(leaf));
    return;
  }
  disks.insert(name);
}

}  // namespace

bool is_memory_disk(std::string_view name) {
  for (std::string_view prefix : {std::string_view("zram"), std::string_view("ram")}) {
    // A bare "ram" has no number and is passed over here, while "ramdisk" fails the digit test
    // below.
    if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
    const std::string_view number = name.substr(prefix.size());
    if (std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
  }
  return false;
}

std::optional<fs::path> sysfs_device_dir(const fs::path& sys_root, DeviceNumber dev) {
  return resolved(sys_root / "dev" / "block" / device_text(dev));
}

std::optional<std::string> kernel_name_of(const fs::path& sys_root, DeviceNumber dev) {
  auto dir = sysfs_device_dir(sys_root, dev);
  if (!dir) return std::nullopt;
  return dir->filename().string();
}

std::optional<std::string> whole_disk_of(const fs::path& sys_root, DeviceNumber dev) {
  auto dir = sysfs_device_dir(sys_root, dev);
  if (!dir) return std::nullopt;
  return whole_disk_dir(*dir).filename().string();
}

std::optional<PhysicalStorage> physical_storage_of(const fs::path& sys_root, DeviceNumber dev) {
  auto dir = sysfs_device_dir(sys_root, dev);
  if (!dir) return std::nullopt;
  std::set<fs::path> seen;
  std::set<std::string> disks;
  PhysicalStorage out;
  collect(whole_disk_dir(*dir), 0, seen, disks, out.loops);
  out.disks.assign(disks.begin(), disks.end());
  // The disks come sorted out of a std::set, but the loops are in the order the folders were read,
  // which is unspecified.
  std::sort(out.loops.begin(), out.loops.end(),
            [](const LoopLeaf& a, const LoopLeaf& b) { return a.loop_name < b.loop_name; });
  return out;
}

std::optional<DeviceNumber> loop_backing_device(const fs::path& dev_root,
                                                const std::string& loop_name) {
  // A slash could lead out of dev_root, and an empty name would open dev_root itself.
  if (loop_name.empty() || loop_name.find('/') != std::string::npos) return std::nullopt;
  int fd = ::open((dev_root / loop_name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct loop_info64 info {};
  int rc = ::ioctl(fd, LOOP_GET_STATUS64, &info);
  ::close(fd);
  // The ioctl fails for a node that is no loop device and for a loop device with no file attached.
  if (rc != 0) return std::nullopt;
  auto d = static_cast<dev_t>(info.lo_device);
  return DeviceNumber{::major(d), ::minor(d)};
}

}  // namespace velk::platform
