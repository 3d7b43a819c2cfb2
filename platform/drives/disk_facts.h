// Hardware facts of disks and their partitions, read from sysfs and the udev
// database. Every root is a parameter so tests can hand in a fake tree.
// Nothing here is cached: disk names are reused when a drive is unplugged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/block/device_number.h"

namespace velk::platform {

struct DriveRoots {
  std::filesystem::path sys = "/sys";
  std::filesystem::path udev_data = "/run/udev/data";
  std::filesystem::path dev = "/dev";
  std::filesystem::path proc = "/proc";
};

// What the system knows about one whole disk.
struct DiskFacts {
  std::string disk;           // kernel name, "sdb"
  bool removable = false;     // removable media: the "removable" attribute, or an SD/MMC card
  bool internal = false;      // on a host bus inside the computer (not USB, FireWire, Thunderbolt, nor virtual)
  std::string bus;            // "USB", "SD", "PCIe", "SATA", "Disk Image", "Virtual", "FireWire",
                              // "Thunderbolt", "SCSI"; empty when it cannot be told
  std::uint64_t diskseq = 0;  // the kernel's sequence number of the disk; 0 when it has none
};

// Facts of the whole disk `disk_name` ("sdb", "mmcblk0"); none when the disk
// is not in sysfs.
std::optional<DiskFacts> read_disk_facts(const DriveRoots& roots, const std::string& disk_name);

// The kernel's sequence number of a whole disk ("diskseq"); 0 when it has none.
std::uint64_t disk_sequence(const DriveRoots& roots, const std::string& disk_name);

// The bus of a disk from its resolved sysfs folder
// ("/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/.../block/sdb" gives "USB").
// Empty when the path names no bus we know.
std::string bus_of_sysfs_path(const std::filesystem::path& device_dir);

// One partition of a disk.
struct PartitionFacts {
  std::string name;            // "sdb1"
  DeviceNumber dev;
  std::uint64_t size_bytes = 0;  // exact: the kernel's 512-byte sector count times 512
  std::string partition_type;  // udev ID_PART_ENTRY_TYPE ("0xc", a GPT type GUID); empty when unknown
  std::string fs_label;        // udev ID_FS_LABEL; empty when unknown
};

// The partitions of a whole disk (sysfs folders with a "partition" file), by name.
std::vector<PartitionFacts> partitions_of_disk(const DriveRoots& roots, const std::string& disk_name);

// The facts of one block device (a partition or a whole disk); none when not in sysfs.
std::optional<PartitionFacts> block_device_facts(const DriveRoots& roots, DeviceNumber dev);

// The file-system label of a block device: udev ID_FS_LABEL, else the name of
// its link in <dev>/disk/by-label (the kernel's "\x20" escapes undone); none when unlabelled.
std::optional<std::string> file_system_label(const DriveRoots& roots, DeviceNumber dev);

// Kernel names of every block device with a folder in <sys>/block, sorted.
std::vector<std::string> disk_names(const DriveRoots& roots);

// The device number of a block device by kernel name ("sdb1"); none when not in sysfs.
std::optional<DeviceNumber> device_number_of(const DriveRoots& roots, const std::string& name);

// The mounted devices ("/dev/sdb1") of the whole disk that holds `device`, in
// partition order; the disk itself when a file system sits on it directly.
// Empty when the disk or the mount table cannot be read.
std::vector<std::string> mounted_devices_of_disk(const DriveRoots& roots, DeviceNumber device);

// True when the device is a partition (its sysfs folder has a "partition" file).
bool is_partition(const DriveRoots& roots, DeviceNumber dev);

}  // namespace velk::platform
