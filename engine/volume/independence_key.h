// The independence key: a text equal for two paths on the same physical
// storage and, as far as the system can tell, different otherwise. Two
// verified copies count as two only when their keys differ, so two folders
// on one drive must never get two keys. Keys are compared for equality and
// shown to the operator.
//
// Forms, tried in this order:
//   "disk:" + physical disks  local block storage: the whole disks under the
//                             mount's device, through partitions, device-
//                             mapper, md, LUKS and LVM, sorted and joined by
//                             "+" ("disk:sdb", "disk:sda+sdc"); a loop device
//                             takes the key of the file behind it
//   "hostip:" + addresses     network mount whose server resolved
//   "host:" + name            network mount whose server did not resolve
//   "dev:" + source           any other mount, its source in lower case
//   "dev:" + major:minor      no mount was found for the path: the device
//                             number of its file system
//   "unknown"                 not even the device number could be had
//
// Not every storage can fail separately from the others, so each key comes
// with what kind of storage it names. Only disks and network servers count
// toward the independence of copies: memory (tmpfs, ramfs, a zram or RAM
// disk) is lost at shutdown, and storage with no device behind it that is
// no network share (a bind, overlay or union over other folders, a
// container's root) may sit on any drive, the other copy's included.
//
// Nothing is cached: disk names are reused after unplugging, and a
// remembered failure would give two volumes of one drive two keys.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "engine/volume/volume_env.h"

namespace offload_core::volume {

enum class StorageKind {
  Disk,     // local block storage on physical disks
  Network,  // a network server's share
  Memory,   // kept in memory: lost at shutdown
  Unknown,  // no physical storage the system can name
};

struct Independence {
  std::string key;
  StorageKind kind = StorageKind::Unknown;
  friend bool operator==(const Independence&, const Independence&) = default;
};

// True for the kinds of storage a copy on which counts as a separate drive.
inline bool counts_as_separate_drive(StorageKind kind) {
  return kind == StorageKind::Disk || kind == StorageKind::Network;
}

// The key and kind of the storage that holds `path` (its nearest existing
// ancestor). Never fails. Reads sysfs and may resolve a server name, so it
// can take as long as the resolver takes.
Independence independence_of(const std::filesystem::path& path, const VolumeEnv& env = VolumeEnv::live());

// independence_of(path).key.
std::string independence_key(const std::filesystem::path& path,
                             const VolumeEnv& env = VolumeEnv::live());

// "hostip:" and the server's addresses (sorted as text, each once, joined by
// "+"), or "host:" and the normalised name when it does not resolve. The
// name is trimmed, stripped of trailing dots and lower-cased first:
// "NAS.local." and "nas.local" are one server. An empty name gives "host:".
std::string network_key(std::string_view server, const VolumeEnv& env = VolumeEnv::live());

// The server named by a network mount source: "//[user@]host/share",
// "[user@]host:/export" or "[ipv6]:/export". Empty when the source names none.
std::string server_of_source(std::string_view source);

}  // namespace offload_core::volume
