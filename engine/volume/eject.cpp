/*
 * Lists partitions of external disks that nothing has mounted, and unmounts and powers off a drive
 * on request. The listing condenses disks, partitions and mounts into a text key and reads
 * hardware facts only when that key differs from the cached one. An eject resolves its path to a
 * mount point, checks it against the system's disks and the drive list, and only then runs
 * udisksctl, so a refused eject has changed nothing.
 */
#include "engine/volume/eject.h"

#include <algorithm>
#include <chrono>

#include "common/no_destructor.h"
#include "common/text.h"
#include "engine/volume/mount_record.h"
#include "platform/block/physical_disks.h"
#include "platform/mounts/mount_table.h"

namespace offload_core::volume {
namespace platform = velk::platform;
using velk::Error;
using velk::Status;

namespace {

// Applies to each udisksctl call, not to the whole eject: two mounted partitions mean two unmounts
// and a power-off, so up to three minutes.
constexpr std::chrono::seconds kUdisksTimeLimit{60};

std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  // Text of nothing but whitespace has to leave here, since substr with npos as its start would
  // throw.
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

// Runs one udisksctl step; its failure sentence carries the tool's own words.
Status run_udisks(platform::ToolRunner& tools, std::vector<std::string> argv) {
  auto ran = tools.run(argv, kUdisksTimeLimit);
  if (!ran) return Error::other("could not run udisksctl: " + ran.error().text());
  if (ran->succeeded()) return velk::ok_status();
  std::string said = trimmed(ran->err);
  // Standard output is quoted only when standard error is blank.
  if (said.empty()) said = trimmed(ran->out);
  return Error::other("eject failed (the drive may be in use - close anything using it): " + said);
}

// The whole disks behind "/", "/home" and "/boot".
std::vector<std::string> system_disks(const DriveListEnv& env, const std::vector<platform::MountEntry>& table) {
  std::vector<std::string> disks;
  for (const auto& m : table) {
    if (m.mount_point != "/" && m.mount_point != "/home" && m.mount_point != "/boot") continue;
    auto dev = platform::block_device_of_mount(m, env.volume.dev);
    if (!dev) continue;
    // A system volume spread over several disks adds all of them, so none of its members can be
    // ejected. Repeated names do no harm, as the result is only searched.
    if (auto storage = platform::physical_storage_of(env.volume.sys, *dev)) {
      disks.insert(disks.end(), storage->disks.begin(), storage->disks.end());
    }
  }
  return disks;
}

// One line per disk, such as "sdb 7 sdb1 sdb2" for sequence number 7, then the mounts after a
// separator. A swapped disk, a new partition table or a mount change each alters the text.
std::string cache_key(const DriveListEnv& env, const std::vector<platform::MountEntry>& table) {
  const auto roots = env.roots();
  std::string key;
  for (const auto& disk : platform::disk_names(roots)) {
    key += disk + ' ' + std::to_string(platform::disk_sequence(roots, disk));
    std::error_code ec;
    std::vector<std::string> parts;
    for (const auto& entry : std::filesystem::directory_iterator(env.volume.sys / "block" / disk, ec)) {
      if (std::filesystem::exists(entry.path() / "partition", ec)) parts.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified; without sorting, an unchanged disk could give a different
    // key.
    std::sort(parts.begin(), parts.end());
    for (const auto& p : parts) key += ' ' + p;
    key += '\n';
  }
  std::vector<std::string> mounted;
  for (const auto& m : table) {
    auto dev = platform::block_device_of_mount(m, env.volume.dev);
    mounted.push_back((dev ? platform::device_text(*dev) : std::string("-")) + ' ' + m.source);
  }
  std::sort(mounted.begin(), mounted.end());
  key += "--mounted--\n";
  for (const auto& m : mounted) key += m + '\n';
  return key;
}

}  // namespace

std::optional<std::vector<UnmountedPartition>> PartitionCache::find(const std::string& key) {
  std::lock_guard lock(mutex_);
  // An empty list is a valid stored answer, so filled_, not the list, tells whether anything was
  // stored.
  if (!filled_ || key != key_) return std::nullopt;
  return list_;
}

void PartitionCache::store(std::string key, std::vector<UnmountedPartition> list) {
  std::lock_guard lock(mutex_);
  key_ = std::move(key);
  list_ = std::move(list);
  filled_ = true;
}

std::vector<UnmountedPartition> unmounted_external_partitions() {
  static velk::NoDestructor<PartitionCache> cache;
  return unmounted_external_partitions(DriveListEnv::live(), *cache);
}

std::vector<UnmountedPartition> unmounted_external_partitions(const DriveListEnv& env, PartitionCache& cache) {
  const auto table = platform::read_mount_table(env.volume.proc);
  if (!table) return {};
  // Taken before the facts are read: if a disk arrives meanwhile, the result sits under the old
  // key and the next call looks afresh.
  const std::string key = cache_key(env, *table);
  if (auto cached = cache.find(key)) return *cached;

  const auto roots = env.roots();
  std::vector<platform::DeviceNumber> mounted;
  for (const auto& m : *table) {
    if (auto dev = platform::block_device_of_mount(m, env.volume.dev)) mounted.push_back(*dev);
  }
  std::vector<UnmountedPartition> out;
  for (const auto& disk : platform::disk_names(roots)) {
    const auto facts = env.read_facts ? env.read_facts(disk) : std::nullopt;
    if (!facts || facts->bus.empty() || facts->bus == "Disk Image") continue;
    // The computer's own card slot counts as internal, but the card in it is
    // as removable as one in a reader: a card wrapped in a reader must still
    // show up for unwrapping when it is put into the slot.
    if (facts->internal && facts->bus != "SD") continue;
    for (const auto& part : platform::partitions_of_disk(roots, disk)) {
      // Compared by device number, so it does not matter under which name the partition was
      // mounted.
      if (std::find(mounted.begin(), mounted.end(), part.dev) != mounted.end()) continue;
      if (part.size_bytes == 0) continue;
      out.push_back({part.name, part.size_bytes, part.partition_type});
    }
  }
  cache.store(key, out);
  return out;
}

Status eject(const std::filesystem::path& path) {
  return eject(path, DriveListEnv::live(), process_hardware_cache(), *platform::system_tool_runner());
}

Status eject(const std::filesystem::path& path, const DriveListEnv& env, HardwareCache& cache,
             platform::ToolRunner& tools) {
  const auto record = statfs_of(path, env.volume);
  // A folder inside a drive, "/media/x/CARD/DCIM", becomes "/media/x/CARD". Without a record the
  // path's own text is used and must still pass the checks on listed drives.
  return eject_mount_point(record ? velk::utf8_lossy(record->mount_point) : velk::path_text(path), env, cache, tools);
}

Status eject_mount_point(const std::string& target, const DriveListEnv& env, HardwareCache& cache,
                         platform::ToolRunner& tools) {
  const Error system_volume = Error::invalid_input("refusing to eject the system volume");
  if (target.empty() || target == "/") return system_volume;

  const auto table = platform::read_mount_table(env.volume.proc);
  if (!table) return Error::other("could not read the list of mounted drives");
  std::optional<platform::DeviceNumber> dev;
  for (const auto& m : *table) {
    // No break: when several mounts share the mount point, the last entry in the table decides.
    if (velk::utf8_lossy(m.mount_point) == target) dev = platform::block_device_of_mount(m, env.volume.dev);
  }
  const auto disk = dev ? platform::whole_disk_of(env.volume.sys, *dev) : std::nullopt;
  if (disk) {
    const auto system = system_disks(env, *table);
    // Whole disks are compared, so a data partition on sda is refused when "/" is on another
    // partition of sda.
    if (std::find(system.begin(), system.end(), *disk) != system.end()) return system_volume;
  }

  const auto drives = list_drives(env, cache);
  const bool listed = std::any_of(drives.begin(), drives.end(), [&](const DriveInfo& d) {
    return d.path == target && d.ejectable && d.kind != DriveKind::Nas;
  });
  // A missing disk is refused here too, which guarantees that dev holds a value when it is
  // dereferenced below.
  if (!listed || !disk) {
    return Error::invalid_input("refusing to eject " + target + ": it is not a drive the list shows as ejectable");
  }

  // Covers the disk's other mounted partitions as well as the target, because the power-off takes
  // them all away. The first failure ends the eject with the disk still powered; file systems
  // already unmounted stay so.
  for (const auto& device : platform::mounted_devices_of_disk(env.roots(), *dev)) {
    if (Status s = run_udisks(tools, {"udisksctl", "unmount", "-b", device, "--no-user-interaction"}); !s) return s;
  }
  return run_udisks(tools, {"udisksctl", "power-off", "-b", "/dev/" + *disk, "--no-user-interaction"});
}

}  // namespace offload_core::volume
