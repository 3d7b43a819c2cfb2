/*
 * Builds the list of drives from the mount table, with the home folder added as a row of its own.
 * Each accepted mount gets its sizes first; a network mount is then finished, while a device mount
 * is traced to its whole disk, whose hardware facts decide kind, bus and flags. Those facts come
 * from a HardwareCache guarded by a mutex, and are read from the system only on a miss.
 * DriveListEnv supplies the roots, the home folder and the two lookup functions, so the listing
 * itself does not depend on the live system's paths.
 */
#include "engine/volume/drive_list.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "common/no_destructor.h"
#include "common/text.h"
#include "engine/volume/mount_record.h"
#include "engine/volume/volume_facts.h"
#include "platform/block/physical_disks.h"
#include "platform/drives/space_deadline.h"
#include "platform/mounts/media_roots.h"
#include "platform/mounts/mount_of_path.h"

namespace offload_core::volume {
namespace platform = velk::platform;
namespace {

// How long a listing waits for one file system's sizes.
constexpr std::chrono::milliseconds kSpaceTimeLimit{1500};

const char* const kHomeFallbackLabel = "This computer";

std::uint64_t bytes_of(std::uint64_t unit, std::uint64_t count) { return platform::saturating_multiply(unit, count); }

// Counts are in fragments: a fragment size of 4096 and 1000 blocks give 4,096,000 bytes. Without
// facts the sizes keep their initial values.
void set_sizes(DriveInfo& d, const std::optional<platform::SpaceFacts>& space) {
  if (!space) return;
  d.total_bytes = bytes_of(space->fragment_size, space->blocks);
  d.free_bytes = bytes_of(space->fragment_size, space->blocks_available);
}

// Walks from the folder to its mount, to the block device, to the file system's label. A gap at
// any step gives the fallback label, so the row is never left without a name.
std::string home_label(const DriveListEnv& env, const std::string& home) {
  auto table = platform::read_mount_table(env.volume.proc);
  if (!table) return kHomeFallbackLabel;
  auto mount = platform::mount_of_existing_path(home, *table);
  if (!mount) return kHomeFallbackLabel;
  auto dev = platform::block_device_of_mount(*mount, env.volume.dev);
  if (!dev) return kHomeFallbackLabel;
  auto label = platform::file_system_label(env.roots(), *dev);
  if (!label) return kHomeFallbackLabel;
  // Trailing NULs and white space go first, then leading white space; a label made only of these
  // leaves nothing and falls back too.
  std::string text = velk::utf8_lossy(*label);
  while (!text.empty() && (text.back() == '\0' || std::isspace(static_cast<unsigned char>(text.back())))) text.pop_back();
  auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return kHomeFallbackLabel;
  return text.substr(first);
}

}  // namespace

// Sets the kind and flags of a device drive. For example, an external removable disk on "Secure
// Digital" becomes Sd, ejectable, with bus "SD"; the same disk marked internal is still Sd but not
// ejectable.
void classify_device_drive(DriveInfo& d, const std::optional<HardwareFacts>& facts) {
  d.facts_known = facts.has_value();
  // Unknown hardware is shown as an external, ejectable drive. Facts with an empty bus take this
  // path too, though facts_known stays true for them.
  if (!facts || facts->bus.empty()) {
    d.kind = DriveKind::Usb;
    d.internal = false;
    d.removable = false;
    d.ejectable = true;
    d.bus.clear();
    return;
  }
  d.internal = facts->internal;
  d.ejectable = !facts->internal;
  d.bus = shown_bus_name(facts->bus);
  // Compares the raw bus name, not the shown one, which is spelled "Disk image". A removable image
  // is thus kept from passing as a card.
  if (facts->removable && facts->bus != "Disk Image") {
    d.kind = DriveKind::Sd;
    d.removable = true;
  } else {
    d.kind = facts->internal ? DriveKind::Drive : DriveKind::Usb;
    d.removable = false;
  }
}

const char* drive_kind_name(DriveKind kind) {
  switch (kind) {
    case DriveKind::Sd: return "sd";
    case DriveKind::Usb: return "usb";
    case DriveKind::Drive: return "drive";
    case DriveKind::Nas: return "nas";
    case DriveKind::Optical: return "optical";
    // Leaves the switch for the return below, which also answers for a value outside the enum.
    case DriveKind::Other: break;
  }
  return "other";
}

std::string shown_bus_name(const std::string& bus) {
  if (bus == "Disk Image") return "Disk image";
  if (bus == "PCI-Express") return "PCIe";
  if (bus == "Apple Fabric") return "Internal";
  if (bus == "Secure Digital") return "SD";
  if (bus == "Virtual Interface") return "Virtual";
  return bus;
}

// Returns a copy made under the lock, so a later store cannot change what the caller holds.
std::optional<HardwareFacts> HardwareCache::find(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void HardwareCache::store(const std::string& key, HardwareFacts facts) {
  std::lock_guard lock(mutex_);
  entries_[key] = std::move(facts);
}

HardwareCache& process_hardware_cache() {
  static velk::NoDestructor<HardwareCache> cache;
  return *cache;
}

platform::DriveRoots DriveListEnv::roots() const {
  platform::DriveRoots r;
  r.sys = volume.sys;
  r.udev_data = volume.udev_data;
  r.dev = volume.dev;
  r.proc = volume.proc;
  return r;
}

DriveListEnv DriveListEnv::live() {
  DriveListEnv env;
  env.volume = VolumeEnv::live();
  env.read_facts = [](const std::string& disk) { return platform::read_disk_facts(platform::DriveRoots{}, disk); };
  // Mounts are asked one after another, so the limit applies per mount and several slow drives add
  // up.
  env.space = [](const std::string& mount_point) { return platform::space_within(mount_point, kSpaceTimeLimit); };
  // With HOME unset, env.home stays empty and the listing has no home row.
  if (const char* home = std::getenv("HOME")) env.home = home;
  return env;
}

std::vector<DriveInfo> list_drives() { return list_drives(DriveListEnv::live(), process_hardware_cache()); }

std::vector<DriveInfo> list_drives(const DriveListEnv& env, HardwareCache& cache) {
  std::vector<DriveInfo> drives;
  const auto table = platform::read_mount_table(env.volume.proc);
  // An unreadable mount table counts as an empty one; the home row can still appear.
  for (const auto& entry : table.value_or(std::vector<platform::MountEntry>{})) {
    if (!platform::is_drive_mount_point(entry.mount_point)) continue;
    const bool network = is_network_mount(entry);
    const bool device = entry.source.size() > 4 && entry.source.rfind("/dev/", 0) == 0;
    // Drops mounts backed by neither a network nor a device node, such as a tmpfs.
    if (!network && !device) continue;

    DriveInfo d;
    d.path = velk::utf8_lossy(entry.mount_point);
    d.label = velk::path_text(std::filesystem::path(entry.mount_point).filename());
    d.letter = d.label;
    // Must come before the cache key is built, because total_bytes is part of it.
    set_sizes(d, env.space ? env.space(entry.mount_point) : std::nullopt);

    if (network) {
      d.kind = DriveKind::Nas;
      d.bus = "Network";
      drives.push_back(std::move(d));
      continue;
    }

    std::optional<HardwareFacts> facts;
    const auto dev = platform::block_device_of_mount(entry, env.volume.dev);
    const auto disk = dev ? platform::whole_disk_of(env.volume.sys, *dev) : std::nullopt;
    // The key joins its fields with NUL, which no path can contain, so different fields cannot run
    // together into the same key. A change of mount point, source, size or disk leads to a fresh
    // read.
    if (disk) {
      // The disk's sequence number changes whenever a disk appears, even under a reused name.
      const std::string key = entry.mount_point + '\0' + entry.source + '\0' + std::to_string(d.total_bytes) + '\0' +
                              *disk + '\0' + std::to_string(platform::disk_sequence(env.roots(), *disk));
      facts = cache.find(key);
      if (!facts && env.read_facts) {
        facts = env.read_facts(*disk);
        // Only successful reads are stored, so a disk that gave no facts is asked again at the
        // next listing.
        if (facts) cache.store(key, *facts);
      }
    }
    classify_device_drive(d, facts);
    drives.push_back(std::move(d));
  }

  if (env.home && !env.home->empty()) {
    std::error_code ec;
    // The error_code form returns false for a missing or unreachable folder instead of throwing.
    if (std::filesystem::is_directory(*env.home, ec)) {
      DriveInfo home;
      home.path = velk::utf8_lossy(*env.home);
      home.label = home_label(env, *env.home);
      home.letter = home.label;
      set_sizes(home, env.space ? env.space(*env.home) : std::nullopt);
      home.internal = true;
      home.kind = DriveKind::Drive;
      home.facts_known = true;
      // Put in front and marked internal, so the stable sort below leaves it first.
      drives.insert(drives.begin(), std::move(home));
    }
  }
  // Moves internal drives ahead while keeping mount order within each group: home, card A,
  // internal X, card B becomes home, X, A, B.
  std::stable_sort(drives.begin(), drives.end(),
                   [](const DriveInfo& a, const DriveInfo& b) { return a.internal && !b.internal; });
  return drives;
}

}  // namespace offload_core::volume
