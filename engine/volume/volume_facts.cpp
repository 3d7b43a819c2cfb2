#include "engine/volume/volume_facts.h"

#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <utility>

#include "common/text.h"
#include "common/white_space.h"
#include "platform/mounts/media_roots.h"
#include "platform/mounts/mount_of_path.h"
#include "platform/mounts/space.h"

namespace offload_core::volume {
namespace {

std::optional<std::string> realpath_text(const std::filesystem::path& p) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(p.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

// Kernel file systems that are clients of a server elsewhere, besides the
// ones is_network knows under their portable names.
constexpr std::array<std::string_view, 8> kKernelNetworkTypes = {
    "smb3", "ncpfs", "coda", "afs", "ceph", "lustre", "orangefs", "pvfs2"};

// FUSE file systems that are clients of storage elsewhere, with the cloud
// service of those whose files are uploaded after they are written.
struct FuseClient {
  std::string_view type;
  std::string_view cloud;  // empty for a plain file server
};
constexpr std::array<FuseClient, 12> kFuseClients = {{
    {"fuse.sshfs", {}},
    {"fuse.curlftpfs", {}},
    {"fuse.davfs", {}},
    {"fuse.davfs2", {}},
    {"fuse.glusterfs", {}},
    {"fuse.rclone", "rclone"},
    {"fuse.google-drive-ocamlfuse", "Google Drive"},
    {"fuse.onedriver", "OneDrive"},
    {"fuse.dbxfs", "Dropbox"},
    {"fuse.gcsfuse", "Google Cloud Storage"},
    {"fuse.s3fs", "Amazon S3"},
    {"fuse.goofys", "Amazon S3"},
}};

const FuseClient* fuse_client(std::string_view lower_type) {
  for (const auto& client : kFuseClients)
    if (client.type == lower_type) return &client;
  return nullptr;
}

// 9p reaches a server only over a network transport; over virtio, xen or a
// file descriptor it is a folder of this computer or of a virtual machine's
// host, so not a drive of its own.
bool nine_p_over_network(const velk::platform::MountEntry& m) {
  for (const std::string* options : {&m.super_options, &m.mount_options}) {
    std::string_view rest = *options;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      const std::string_view option = rest.substr(0, comma);
      if (option == "trans=tcp" || option == "trans=rdma") return true;
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return false;
}

}  // namespace

std::optional<std::uint64_t> free_space(const std::filesystem::path& path, const VolumeEnv& env) {
  auto r = statfs_of(path, env);
  if (!r) return std::nullopt;
  return velk::platform::saturating_multiply(r->block_size, r->blocks_available);
}

std::optional<std::uint64_t> total_space(const std::filesystem::path& path, const VolumeEnv& env) {
  auto r = statfs_of(path, env);
  if (!r) return std::nullopt;
  return velk::platform::saturating_multiply(r->block_size, r->blocks);
}

std::optional<std::string> label_of_mount_point(std::string_view mount_point) {
  if (mount_point.empty() || mount_point == "/") return std::nullopt;
  auto last = std::filesystem::path(std::string(mount_point)).filename().native();
  if (last.empty()) return std::nullopt;
  const std::string lossy = velk::utf8_lossy(last);
  std::string label(velk::trim_white_space(lossy));
  if (label.empty()) return std::nullopt;
  return label;
}

std::optional<std::string> volume_label(const std::filesystem::path& path, const VolumeEnv& env) {
  auto r = statfs_of(path, env);
  if (!r) return std::nullopt;
  return label_of_mount_point(r->mount_point);
}

bool mount_missing(const std::filesystem::path& path, const VolumeEnv& env) {
  auto root = velk::platform::removable_mount_root_of(path.native());
  const auto shared = velk::platform::shared_media_root_of(path.native());
  if (!root && !shared) return false;
  auto table = velk::platform::read_mount_table(env.proc);
  if (shared) {
    // A drive mounted at "/media/<name>" itself holds everything below it;
    // otherwise "/media/<name>" is a user's folder of drives, or the folder a
    // drive mounted for every user left behind.
    if (table && std::any_of(table->begin(), table->end(),
                             [&](const velk::platform::MountEntry& e) { return e.mount_point == *shared; }))
      return false;
    if (!root) root = shared;
  }
  struct stat st;
  if (::lstat(root->c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return ::stat(root->c_str(), &st) != 0;
  }
  if (::stat(root->c_str(), &st) != 0) return true;
  if (!table) return true;
  auto entry = velk::platform::mount_of_existing_path(*root, *table);
  if (!entry) return true;
  // Mounted exactly there, whether the root is written as the kernel lists
  // it or reached through a symbolic link above it.
  if (entry->mount_point == *root) return false;
  auto real = realpath_text(*root);
  return !(real && entry->mount_point == *real);
}

bool is_network(std::string_view fs_type) {
  static constexpr std::array<std::string_view, 6> kNetworkTypes = {
      "nfs", "ftp", "cifs", "smbfs", "afpfs", "webdav"};
  for (auto t : kNetworkTypes) {
    if (t == fs_type) return true;
  }
  return false;
}

bool is_network_mount(const velk::platform::MountEntry& mount) {
  const std::string type = velk::ascii_lower(mount.fs_type);
  if (type == "9p") return nine_p_over_network(mount);
  if (is_network(fs_type_name(type))) return true;
  for (auto t : kKernelNetworkTypes)
    if (t == type) return true;
  return fuse_client(type) != nullptr;
}

bool is_network_path(const std::filesystem::path& path, const VolumeEnv& env) {
  auto table = velk::platform::read_mount_table(env.proc);
  if (!table) return false;
  const auto* entry = velk::platform::mount_containing_text(*table, path.native());
  return entry != nullptr && is_network_mount(*entry);
}

std::optional<std::string> cloud_service(const std::filesystem::path& path) {
  for (const auto& component : path) {
    std::string c = velk::ascii_lower(velk::utf8_lossy(component.native()));
    auto begins = [&c](std::string_view prefix) { return c.rfind(prefix, 0) == 0; };
    if (begins("googledrive") || c == "google drive") return "Google Drive";
    if (begins("onedrive")) return "OneDrive";
    if (begins("dropbox")) return "Dropbox";
    if (c == "icloud drive" || c == "com~apple~clouddocs") return "iCloud Drive";
  }
  return std::nullopt;
}

std::optional<std::string> cloud_mount_service(const std::filesystem::path& path, const VolumeEnv& env) {
  auto table = velk::platform::read_mount_table(env.proc);
  if (!table) return std::nullopt;
  const auto* entry = velk::platform::mount_containing_text(*table, path.native());
  if (entry == nullptr) return std::nullopt;
  const std::string type = velk::ascii_lower(entry->fs_type);
  if (const FuseClient* client = fuse_client(type)) {
    if (client->cloud.empty()) return std::nullopt;
    return std::string(client->cloud);
  }
  if (type != "fuse.gvfsd-fuse") return std::nullopt;
  // gvfs shows each of its mounts as a folder named after its address.
  const std::string inside = path.native().size() > entry->mount_point.size()
                                 ? path.native().substr(entry->mount_point.size())
                                 : std::string();
  for (const auto& component : std::filesystem::path(inside)) {
    const std::string c = velk::ascii_lower(velk::utf8_lossy(component.native()));
    if (c.rfind("google-drive:", 0) == 0) return "Google Drive";
    if (c.rfind("onedrive:", 0) == 0) return "OneDrive";
  }
  return std::nullopt;
}

}  // namespace offload_core::volume
