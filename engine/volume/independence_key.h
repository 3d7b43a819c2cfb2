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
// container's root) may sit on any drive, the other copy's included. A
// mount is a network share by its file-system type alone (is_network_mount),
// never by what its source reads like; and a share this computer serves
// itself is on one of its own drives, which one cannot be told.
//
// Nothing is cached: disk names are reused after unplugging, and a
// remembered failure would give two volumes of one drive two keys.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/volume/volume_env.h"

namespace offload_core::volume {

enum class StorageKind {
  Disk,        // local block storage on physical disks
  Network,     // a share of a server on another machine
  Memory,      // kept in memory: lost at shutdown
  Unknown,     // no physical storage the system can name
  LocalShare,  // a network share served by this computer: its own storage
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

// Why a copy on storage of this kind does not count as a separate drive,
// as the operator's sentence naming `where` (a destination as the operator
// gave it, already quoted); none for the kinds that count.
std::optional<std::string> not_separate_sentence(StorageKind kind, std::string_view where);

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

// The key and kind of a network share whose server is `server`: its
// network_key, counted as Network, or as LocalShare when the server is this
// computer: "localhost" (or a name under ".localhost"), this computer's host
// name, or a name or address that resolves to a loopback address or to an
// address of one of this computer's interfaces.
Independence share_independence(std::string_view server, const VolumeEnv& env = VolumeEnv::live());

// The server named by a network mount's source: "//[user@]host/share",
// "[user@]host:/export", "[ipv6]:/export" or a web address
// "scheme://[user@]host[:port]/path". Empty when the source names none. Only
// for a mount that is a network share by its type (is_network_mount): any
// other mount's source is free text.
std::string server_of_source(std::string_view source);

}  // namespace offload_core::volume
