// The drives of the tray: the home folder's volume first, then every drive
// mounted at a removable-media mount root ("/media/<user>/<name>",
// "/run/media/<user>/<name>", "/mnt/<name>", "/media/<name>"), with its kind,
// bus, sizes and flags.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/volume/volume_env.h"
#include "platform/drives/disk_facts.h"
#include "platform/mounts/space.h"

namespace offload_core::volume {

enum class DriveKind : std::uint8_t { Sd = 0, Usb = 1, Drive = 2, Nas = 3, Optical = 4, Other = 5 };

// "sd", "usb", "drive", "nas", "optical", "other".
const char* drive_kind_name(DriveKind kind);

struct DriveInfo {
  std::string path;    // the mount point; the home folder for the home entry
  std::string letter;  // the same text as label
  std::string label;   // last component of the mount point; the home volume's name for the home entry
  std::string bus;     // "SD", "USB", "PCIe", "SATA", "Disk image", "Virtual", "Network"...; may be empty
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;
  bool ejectable = false;  // the tray offers Eject
  bool internal = false;
  bool removable = false;
  DriveKind kind = DriveKind::Other;
  // The hardware facts of the drive could be read. A drive without them is
  // still shown (as an ejectable "usb" drive), but nothing that rewrites a
  // card may rely on its flags.
  bool facts_known = false;
};

// Hardware facts as the drive list keeps them: the disk's facts, or none when
// they could not be read.
using HardwareFacts = velk::platform::DiskFacts;

// Remembers hardware facts by mount point, source, size and the disk's
// sequence number, so an unchanged tray reads no facts again while a new disk
// under a reused name, or a reformatted card, is looked at afresh. Only facts
// that were read are kept.
class HardwareCache {
 public:
  std::optional<HardwareFacts> find(const std::string& key);
  void store(const std::string& key, HardwareFacts facts);

 private:
  std::mutex mutex_;
  std::map<std::string, HardwareFacts> entries_;
};

// Where the list comes from; tests replace each piece.
struct DriveListEnv {
  VolumeEnv volume;  // proc, sys, udev_data and dev roots
  // Facts of a whole disk by kernel name ("sdb").
  std::function<std::optional<HardwareFacts>(const std::string& disk)> read_facts;
  // Sizes of a mounted file system; must not hang (a network share may be gone).
  std::function<std::optional<velk::platform::SpaceFacts>(const std::string& mount_point)> space;
  // The home folder (HOME), none when unset.
  std::optional<std::string> home;

  velk::platform::DriveRoots roots() const;
  // The running system.
  static DriveListEnv live();
};

// Kind and flags of a drive on a device, from its disk's facts (or their
// absence), as the list shows them: sets kind, bus, internal, removable,
// ejectable and facts_known.
void classify_device_drive(DriveInfo& d, const std::optional<HardwareFacts>& facts);

// The process-wide cache of the live list (never destroyed).
HardwareCache& process_hardware_cache();

// The tray's drives, home entry first, then internal drives, then the others,
// each group in mount-table order. Never fails; reads the system each time
// except for cached hardware facts. Sizes of a share that does not answer are 0.
std::vector<DriveInfo> list_drives();
std::vector<DriveInfo> list_drives(const DriveListEnv& env, HardwareCache& cache);

// The bus name shown to the operator for the platform's bus name.
std::string shown_bus_name(const std::string& bus);

}  // namespace offload_core::volume
