#include "engine/volume/independence_key.h"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "common/text.h"
#include "engine/volume/mount_record.h"
#include "engine/volume/volume_facts.h"
#include "platform/block/device_number.h"
#include "platform/block/physical_disks.h"
#include "platform/mounts/mount_of_path.h"
#include "platform/net/own_addresses.h"

namespace offload_core::volume {
namespace {

namespace fs = std::filesystem;
using velk::platform::DeviceNumber;
using velk::platform::MountEntry;
using Table = std::vector<MountEntry>;

// Loop devices on files on loop devices: a guard against a looping stack.
constexpr int kMaxLoopDepth = 8;
constexpr std::string_view kDiskPrefix = "disk:";

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// File systems that keep their files in memory.
bool is_memory_type(std::string_view fs_type) {
  return fs_type == "tmpfs" || fs_type == "ramfs" || fs_type == "devtmpfs";
}

Independence key_of_mount(const MountEntry& m, const Table& table, const VolumeEnv& env, int depth);
std::optional<Independence> key_of_device(DeviceNumber dev, const Table& table, const VolumeEnv& env, int depth);

// No mount shows the path (a container or chroot whose root is not a
// mount, an unreadable table): the device number of its file system names
// the storage. Never the path's text, which differs for two folders of one disk.
Independence key_without_mount(const fs::path& asked, const Table& table, const VolumeEnv& env, int depth) {
  auto existing = velk::platform::nearest_existing_ancestor(asked);
  auto dev = existing ? velk::platform::device_of_path(*existing) : std::nullopt;
  if (!dev) return {"unknown", StorageKind::Unknown};
  if (auto key = key_of_device(*dev, table, env, depth)) return *key;
  return {"dev:" + velk::platform::device_text(*dev), StorageKind::Unknown};
}

Independence key_of_path(const fs::path& asked, const Table& table, const VolumeEnv& env, int depth) {
  auto existing = velk::platform::nearest_existing_ancestor(asked);
  if (!existing) return key_without_mount(asked, table, env, depth);
  auto m = velk::platform::mount_of_existing_path(*existing, table);
  if (!m) return key_without_mount(*existing, table, env, depth);
  return key_of_mount(*m, table, env, depth);
}

// The key of the file behind a loop device. The loop device's own answer
// (the device number of the file's file system) is exact; the path the
// kernel reports is the fallback, trusted only while the file is there.
Independence key_of_loop(const velk::platform::LoopLeaf& loop, const Table& table, const VolumeEnv& env,
                         int depth) {
  if (depth < kMaxLoopDepth) {
    if (auto backing = velk::platform::loop_backing_device(env.dev, loop.loop_name)) {
      if (auto key = key_of_device(*backing, table, env, depth + 1)) return *key;
    }
    if (!loop.backing_deleted && !loop.backing_file.empty()) {
      fs::path file(loop.backing_file);
      std::error_code ec;
      if (file.is_absolute() && fs::exists(file, ec)) return key_of_path(file, table, env, depth + 1);
    }
  }
  // The file cannot be found: the loop device is all we can name, and the
  // drive under it is not known.
  return {std::string(kDiskPrefix) + loop.loop_name, StorageKind::Unknown};
}

// Of the storage kinds of a device's parts, the one that decides: any part
// in memory or unknown makes the whole so (its data may sit there).
StorageKind weakest(StorageKind a, StorageKind b) {
  const auto rank = [](StorageKind k) {
    switch (k) {
      case StorageKind::Memory: return 3;
      case StorageKind::Unknown: return 2;
      case StorageKind::LocalShare: return 2;
      case StorageKind::Network: return 1;
      case StorageKind::Disk: return 0;
    }
    return 2;
  };
  return rank(a) >= rank(b) ? a : b;
}

std::optional<Independence> disk_key(const velk::platform::PhysicalStorage& storage, const Table& table,
                                     const VolumeEnv& env, int depth) {
  std::set<std::string> names(storage.disks.begin(), storage.disks.end());
  StorageKind kind = StorageKind::Disk;
  for (const auto& disk : storage.disks)
    if (velk::platform::is_memory_disk(disk)) kind = StorageKind::Memory;
  for (const auto& loop : storage.loops) {
    Independence key = key_of_loop(loop, table, env, depth);
    if (storage.loops.size() == 1 && storage.disks.empty()) return key;
    kind = weakest(kind, key.kind);
    if (key.key.rfind(kDiskPrefix, 0) != 0) {
      names.insert(key.key);  // a loop on a network file among local disks: keep it distinct
      continue;
    }
    std::string_view rest = std::string_view(key.key).substr(kDiskPrefix.size());
    while (!rest.empty()) {
      auto plus = rest.find('+');
      names.insert(std::string(rest.substr(0, plus)));
      rest = plus == std::string_view::npos ? std::string_view() : rest.substr(plus + 1);
    }
  }
  if (names.empty()) return std::nullopt;
  std::string key(kDiskPrefix);
  bool first = true;
  for (const auto& n : names) {
    if (!first) key += '+';
    key += n;
    first = false;
  }
  return Independence{std::move(key), kind};
}

// The key of a file system known by its device number: the mount that
// shows it, else the block device itself.
std::optional<Independence> key_of_device(DeviceNumber dev, const Table& table, const VolumeEnv& env, int depth) {
  for (const auto& m : table) {
    if (m.dev_major == dev.major && m.dev_minor == dev.minor) return key_of_mount(m, table, env, depth);
  }
  if (auto storage = velk::platform::physical_storage_of(env.sys, dev)) return disk_key(*storage, table, env, depth);
  return std::nullopt;
}

Independence key_of_mount(const MountEntry& m, const Table& table, const VolumeEnv& env, int depth) {
  const std::string type = fs_type_name(m.fs_type);
  if (auto dev = velk::platform::block_device_of_mount(m, env.dev)) {
    if (auto storage = velk::platform::physical_storage_of(env.sys, *dev)) {
      if (auto key = disk_key(*storage, table, env, depth)) return *key;
    }
  }
  std::string source = velk::utf8_lossy(m.source);
  const std::string lower_source = "dev:" + velk::ascii_lower(source);
  if (is_memory_type(type)) return {lower_source, StorageKind::Memory};
  // Only a network file system's source names a server: any other mount's
  // source is free text ("nas:/share" on an overlay of the work disk).
  if (is_network_mount(m)) {
    // 9p over tcp is mounted from the server's bare name or address.
    std::string server = type == "9p" ? source : server_of_source(source);
    if (!server.empty()) return share_independence(server, env);
  }
  if (!source.empty()) return {lower_source, StorageKind::Unknown};
  return {"dev:" + std::to_string(m.dev_major) + ":" + std::to_string(m.dev_minor), StorageKind::Unknown};
}

// "[fd00::5]" is the address fd00::5.
std::string_view without_brackets(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

bool is_url_scheme(std::string_view scheme) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (scheme.empty() || !letter(scheme.front())) return false;
  return std::all_of(scheme.begin(), scheme.end(), [&](char c) {
    return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

// The host of a web address "scheme://[user@]host[:port]/..." (davfs2
// mounts "https://dav.example/remote", curlftpfs "curlftpfs#ftp://host/");
// none when the source is no such address.
std::optional<std::string> server_of_url(std::string_view source) {
  const auto sep = source.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string_view scheme = source.substr(0, sep);
  if (auto hash = scheme.rfind('#'); hash != std::string_view::npos) scheme = scheme.substr(hash + 1);
  if (!is_url_scheme(scheme)) return std::nullopt;
  std::string_view rest = source.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close != std::string_view::npos) return std::string(rest.substr(1, close - 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

}  // namespace

std::string server_of_source(std::string_view source) {
  if (auto host = server_of_url(source)) return *host;
  if (source.rfind("//", 0) == 0) {
    // The user part ends before the host, never inside the share's path:
    // "//nas/takes@day2" is the server nas.
    std::string_view rest = source.substr(2);
    rest = rest.substr(0, rest.find('/'));
    auto at = rest.rfind('@');
    if (at != std::string_view::npos) rest = rest.substr(at + 1);
    if (!rest.empty()) return std::string(without_brackets(rest));
  }
  auto colon = source.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  // "/disk1:/disk2" (a union of folders) names folders, not a server.
  if (source.front() == '/') return {};
  std::string_view host = source.substr(0, colon);
  // "[fe80::1]:/export": the address is the bracketed part.
  if (source.front() == '[') {
    auto close = source.find("]:");
    if (close != std::string_view::npos && close > 1) return std::string(source.substr(1, close - 1));
  }
  // "user@host:/path" (sshfs): the user is not part of the server's name.
  auto at = host.rfind('@');
  if (at != std::string_view::npos && at + 1 < host.size()) host = host.substr(at + 1);
  return std::string(host);
}

namespace {

// A server name trimmed, stripped of trailing dots and lower-cased.
std::string normal_server_name(std::string_view name) {
  while (!name.empty() && is_white(name.front())) name.remove_prefix(1);
  while (!name.empty() && is_white(name.back())) name.remove_suffix(1);
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return velk::ascii_lower(name);
}

// The addresses a normalised server name resolves to, sorted as text, each once.
std::vector<std::string> server_addresses(const std::string& normal, const VolumeEnv& env) {
  if (normal.empty() || !env.resolve_host) return {};
  std::vector<std::string> addresses = env.resolve_host(normal);
  std::sort(addresses.begin(), addresses.end());
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  return addresses;
}

std::string key_of_server(const std::string& normal, const std::vector<std::string>& addresses) {
  if (addresses.empty()) return "host:" + normal;
  std::string key = "hostip:";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) key += '+';
    key += addresses[i];
  }
  return key;
}

// True when the server is this computer, by its name or by any of its
// addresses: one address of this computer among several is enough, as the
// share may be reached through that one.
bool served_by_this_computer(const std::string& normal, const std::vector<std::string>& addresses,
                             const VolumeEnv& env) {
  if (normal == "localhost" || std::string_view(normal).ends_with(".localhost")) return true;
  if (env.own_host_name)
    if (auto own = env.own_host_name(); own && !normal.empty() && normal_server_name(*own) == normal) return true;
  std::set<std::string> own_addresses;
  if (env.own_addresses)
    for (const auto& a : env.own_addresses())
      if (auto plain = velk::platform::plain_address(a)) own_addresses.insert(*plain);
  // A numeric server is its own address, whatever the resolver says.
  std::vector<std::string> candidates = addresses;
  candidates.push_back(normal);
  for (const auto& a : candidates) {
    if (velk::platform::is_loopback_address(a)) return true;
    if (auto plain = velk::platform::plain_address(a); plain && own_addresses.count(*plain) > 0) return true;
  }
  return false;
}

}  // namespace

std::string network_key(std::string_view server, const VolumeEnv& env) {
  const std::string normal = normal_server_name(server);
  return key_of_server(normal, server_addresses(normal, env));
}

Independence share_independence(std::string_view server, const VolumeEnv& env) {
  const std::string normal = normal_server_name(server);
  const std::vector<std::string> addresses = server_addresses(normal, env);
  return {key_of_server(normal, addresses),
          served_by_this_computer(normal, addresses, env) ? StorageKind::LocalShare : StorageKind::Network};
}

std::optional<std::string> not_separate_sentence(StorageKind kind, std::string_view where) {
  const std::string w(where);
  switch (kind) {
    case StorageKind::Disk:
    case StorageKind::Network: return std::nullopt;
    case StorageKind::Memory:
      return "the copy on " + w +
             " is kept in memory and is lost at shutdown, so it does not count as a separate drive toward a "
             "safe-to-format result";
    case StorageKind::Unknown:
      return "Velk cannot tell which physical drive holds " + w +
             ", so the copy there does not count as a separate drive toward a safe-to-format result";
    case StorageKind::LocalShare:
      return w +
             " is a share served by this computer, so the copy there is on one of this computer's own drives and "
             "does not count as a separate drive toward a safe-to-format result";
  }
  return std::nullopt;
}

Independence independence_of(const fs::path& path, const VolumeEnv& env) {
  auto table = velk::platform::read_mount_table(env.proc);
  return key_of_path(path, table ? *table : Table{}, env, 0);
}

std::string independence_key(const fs::path& path, const VolumeEnv& env) { return independence_of(path, env).key; }

}  // namespace offload_core::volume
