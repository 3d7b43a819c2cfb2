/*
 * Gathers facts about disks and partitions from sysfs, udev and the mount table, afresh on each
 * call. A disk name is resolved to its real sysfs folder; the folder's path tells the bus, its
 * attribute files give size and device number, and that number is the key to the udev properties.
 * What cannot be read becomes an empty, zero or absent value instead of an error.
 * mounted_devices_of_disk goes the other way, from a device number up to its disk and down again
 * to the partitions.
 */
#include "platform/drives/disk_facts.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/block/physical_disks.h"
#include "platform/block/udev_database.h"
#include "platform/mounts/mount_table.h"

namespace velk::platform {
namespace fs = std::filesystem;
namespace {

// An empty file gives an empty string, while one that cannot be opened gives none. The trailing
// newline sysfs adds is cut, because callers compare the text with "1" or accept digits only.
std::optional<std::string> read_attribute(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

std::optional<std::uint64_t> read_number(const fs::path& file) {
  auto text = read_attribute(file);
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tests before multiplying, so the value cannot wrap. With 1844674407370955161 read so far, a
    // next digit 5 gives exactly UINT64_MAX and passes, while 6 is refused.
    if (value > (UINT64_MAX - static_cast<unsigned>(c - '0')) / 10) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

// The entries of sys/block are links; only the canonical path shows the controllers and buses
// above the disk.
std::optional<fs::path> resolved(const fs::path& link) {
  std::error_code ec;
  fs::path p = fs::canonical(link, ec);
  if (ec) return std::nullopt;
  return p;
}

PartitionFacts facts_of_dir(const DriveRoots& roots, const fs::path& dir) {
  PartitionFacts f;
  f.name = dir.filename().string();
  // Read first, since the udev lookup below is keyed by this number.
  if (auto dev = read_attribute(dir / "dev")) {
    if (auto parsed = parse_device_text(*dev)) f.dev = *parsed;
  }
  // A count whose byte size would overflow leaves the size at 0; 2048 sectors give 1048576 bytes.
  if (auto sectors = read_number(dir / "size"); sectors && *sectors <= UINT64_MAX / 512) f.size_bytes = *sectors * 512;
  auto props = udev_properties(f.dev, roots.udev_data);
  if (auto it = props.find("ID_PART_ENTRY_TYPE"); it != props.end()) f.partition_type = it->second;
  if (auto it = props.find("ID_FS_LABEL"); it != props.end()) f.fs_label = it->second;
  return f;
}

}  // namespace

// Matches each path component by prefix and keeps the first bus found. A named bus wins over the
// two flags, which matter only when no component names one: ".../virtual/block/loop0" gives "Disk
// Image", ".../virtual/block/dm-0" gives an empty string.
std::string bus_of_sysfs_path(const fs::path& device_dir) {
  bool virtual_device = false, loop = false;
  std::string found;
  for (const auto& part : device_dir) {
    const std::string c = part.string();
    if (c == "virtual") virtual_device = true;
    if (c.starts_with("loop")) loop = true;
    // The first bus from the root down names how the disk reaches the computer:
    // an SD card in a USB reader is on USB.
    if (!found.empty()) continue;
    if (c.starts_with("usb")) found = "USB";
    else if (c.starts_with("thunderbolt") || c.starts_with("domain")) found = "Thunderbolt";
    else if (c.starts_with("fw") || c.starts_with("firewire")) found = "FireWire";
    else if (c.starts_with("mmc")) found = "SD";
    else if (c.starts_with("nvme")) found = "PCIe";
    else if (c.starts_with("ata")) found = "SATA";
    else if (c.starts_with("virtio")) found = "Virtual";
  }
  if (!found.empty()) return found;
  if (virtual_device && loop) return "Disk Image";
  return "";
}

std::optional<DiskFacts> read_disk_facts(const DriveRoots& roots, const std::string& disk_name) {
  // A slash is refused because the name must be a single component; joined with operator/, an
  // absolute path would replace the root altogether.
  if (disk_name.empty() || disk_name.find('/') != std::string::npos) return std::nullopt;
  auto dir = resolved(roots.sys / "block" / disk_name);
  if (!dir) return std::nullopt;
  DiskFacts f;
  f.disk = disk_name;
  f.bus = bus_of_sysfs_path(*dir);
  if (f.bus.empty()) {
    // The udev database names the bus of SCSI and ATA disks it could not place by path.
    DeviceNumber dev;
    if (auto text = read_attribute(*dir / "dev")) dev = parse_device_text(*text).value_or(dev);
    const auto props = udev_properties(dev, roots.udev_data);
    if (auto it = props.find("ID_BUS"); it != props.end()) {
      static const std::map<std::string, std::string> names = {
          {"usb", "USB"}, {"ata", "SATA"}, {"scsi", "SCSI"}, {"mmc", "SD"}, {"nvme", "PCIe"}};
      // An ID_BUS outside this table leaves the bus empty, and the disk then does not count as
      // internal.
      if (auto n = names.find(it->second); n != names.end()) f.bus = n->second;
    }
  }
  // Must follow the udev fallback, which may be what sets the bus to "SD". A missing attribute
  // counts as "0".
  f.removable = read_attribute(*dir / "removable").value_or("0") == "1" || f.bus == "SD";
  const bool virtual_device =
      std::any_of(dir->begin(), dir->end(), [](const fs::path& c) { return c == "virtual"; });
  // An unknown bus is not taken for internal. "SD" is not excluded, so a card on an mmc host is
  // both removable and internal, while the same card in a USB reader has bus "USB" and is not
  // internal.
  f.internal = !virtual_device && !f.bus.empty() && f.bus != "USB" && f.bus != "FireWire" && f.bus != "Thunderbolt";
  f.diskseq = read_number(*dir / "diskseq").value_or(0);
  return f;
}

// Skips the other facts, so a caller can cheaply check whether a name still means the same disk. A
// refused name or unreadable number also gives 0.
std::uint64_t disk_sequence(const DriveRoots& roots, const std::string& disk_name) {
  if (disk_name.empty() || disk_name.find('/') != std::string::npos) return 0;
  return read_number(roots.sys / "block" / disk_name / "diskseq").value_or(0);
}

std::vector<PartitionFacts> partitions_of_disk(const DriveRoots& roots, const std::string& disk_name) {
  std::vector<PartitionFacts> out;
  if (disk_name.empty() || disk_name.find('/') != std::string::npos) return out;
  auto dir = resolved(roots.sys / "block" / disk_name);
  if (!dir) return out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(*dir, ec)) {
    // The disk's folder also holds subfolders such as "queue"; only partitions carry this file.
    if (!fs::exists(entry.path() / "partition", ec)) continue;
    out.push_back(facts_of_dir(roots, entry.path()));
  }
  // Directory order is not fixed; sorting the names as text makes the result repeatable.
  std::sort(out.begin(), out.end(), [](const PartitionFacts& a, const PartitionFacts& b) { return a.name < b.name; });
  return out;
}

std::optional<PartitionFacts> block_device_facts(const DriveRoots& roots, DeviceNumber dev) {
  auto dir = sysfs_device_dir(roots.sys, dev);
  if (!dir) return std::nullopt;
  return facts_of_dir(roots, *dir);
}

std::optional<std::string> file_system_label(const DriveRoots& roots, DeviceNumber dev) {
  const auto props = udev_properties(dev, roots.udev_data);
  // An empty udev label counts as missing and falls through to the links.
  if (auto it = props.find("ID_FS_LABEL"); it != props.end() && !it->second.empty()) return it->second;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(roots.dev / "disk" / "by-label", ec)) {
    struct stat st {};
    // stat follows the link to the device node, so a dangling link is skipped. The comparison
    // below needs st_rdev, the device the node stands for, not st_dev, the file system holding the
    // node.
    if (::stat(entry.path().c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) continue;
    if (major(st.st_rdev) != dev.major || minor(st.st_rdev) != dev.minor) continue;
    const std::string name = entry.path().filename().string();
    std::string label = undo_udev_escapes(name);
    if (!label.empty()) return label;
  }
  return std::nullopt;
}

std::vector<std::string> disk_names(const DriveRoots& roots) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(roots.sys / "block", ec)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<DeviceNumber> device_number_of(const DriveRoots& roots, const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
  // sys/class/block lists partitions beside whole disks, so "sdb1" is found without knowing its
  // parent.
  auto text = read_attribute(roots.sys / "class" / "block" / name / "dev");
  if (!text) return std::nullopt;
  return parse_device_text(*text);
}

std::vector<std::string> mounted_devices_of_disk(const DriveRoots& roots, DeviceNumber device) {
  std::vector<std::string> out;
  const auto disk = whole_disk_of(roots.sys, device);
  const auto table = read_mount_table(roots.proc);
  if (!disk || !table) return out;
  // A mount without a block device gives an empty optional, which equals no device number. Asking
  // per device, not per mount, lists a device once however often it is mounted.
  auto is_mounted = [&](DeviceNumber d) {
    return std::any_of(table->begin(), table->end(),
                       [&](const MountEntry& m) { return block_device_of_mount(m, roots.dev) == d; });
  };
  // The whole disk comes before its partitions. Names are built under "/dev/" even when roots.dev
  // points elsewhere.
  if (auto whole = device_number_of(roots, *disk); whole && is_mounted(*whole)) out.push_back("/dev/" + *disk);
  for (const auto& part : partitions_of_disk(roots, *disk)) {
    if (is_mounted(part.dev)) out.push_back("/dev/" + part.name);
  }
  return out;
}

bool is_partition(const DriveRoots& roots, DeviceNumber dev) {
  auto dir = sysfs_device_dir(roots.sys, dev);
  std::error_code ec;
  return dir && fs::exists(*dir / "partition", ec);
}

}  // namespace velk::platform
