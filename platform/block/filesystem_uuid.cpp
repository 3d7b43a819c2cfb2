/*
 * Tries up to three sources for a file system's UUID text and returns the first one found. The
 * udev database needs only the device number; the by-uuid links and the libblkid probe need the
 * kernel name from sysfs, so a device absent there ends the search after the first source. Each
 * source answers none on failure, which simply passes control to the next.
 */
#include "platform/block/filesystem_uuid.h"

#include <blkid.h>

#include <fstream>
#include <string_view>
#include <system_error>

#include "platform/block/physical_disks.h"
#include "platform/block/udev_database.h"

namespace velk::platform {
namespace {

namespace fs = std::filesystem;

}  // namespace

std::optional<std::string> uuid_from_udev_database(DeviceNumber dev, const fs::path& udev_data) {
  auto props = udev_properties(dev, udev_data);
  if (auto it = props.find("ID_FS_UUID"); it != props.end() && !it->second.empty()) return it->second;
  return std::nullopt;
}

std::optional<std::string> uuid_from_by_uuid_links(const std::string& kernel_name,
                                                   const fs::path& dev_root) {
  std::error_code ec;
  // With the error_code overloads a missing by-uuid folder sets ec and skips the loop instead of
  // throwing.
  for (fs::directory_iterator it(dev_root / "disk" / "by-uuid", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code link_ec;
    fs::path target = fs::read_symlink(it->path(), link_ec);
    // Only the last part of the link target is compared, so "../../sdb1" matches "sdb1".
    if (link_ec || target.filename() != kernel_name) continue;
    std::string name = undo_udev_escapes(it->path().filename().string());
    if (!name.empty()) return name;
  }
  return std::nullopt;
}

std::optional<std::string> uuid_from_superblock(const fs::path& device_node) {
  blkid_probe probe = blkid_new_probe_from_filename(device_node.c_str());
  if (probe == nullptr) return std::nullopt;
  std::optional<std::string> out;
  blkid_probe_enable_superblocks(probe, 1);
  blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_UUID);
  // Zero means one unambiguous result; no signature, conflicting signatures and read errors all
  // leave out empty.
  if (blkid_do_safeprobe(probe) == 0) {
    const char* data = nullptr;
    std::size_t len = 0;
    if (blkid_probe_lookup_value(probe, "UUID", &data, &len) == 0 && data != nullptr) {
      // The value belongs to the probe, so it is copied before blkid_free_probe releases it.
      std::string text(data, len);
      while (!text.empty() && text.back() == '\0') text.pop_back();  // len counts the NUL
      if (!text.empty()) out = std::move(text);
    }
  }
  blkid_free_probe(probe);
  return out;
}

std::optional<std::string> filesystem_uuid_text(DeviceNumber dev,
                                                const FilesystemUuidRoots& roots) {
  if (auto u = uuid_from_udev_database(dev, roots.udev_data)) return u;
  auto name = kernel_name_of(roots.sys, dev);
  if (!name) return std::nullopt;
  if (auto u = uuid_from_by_uuid_links(*name, roots.dev)) return u;
  // sysfs writes "/" in a kernel name as "!" (cciss!c0d0 is /dev/cciss/c0d0).
  std::string node = *name;
  for (char& c : node) {
    if (c == '!') c = '/';
  }
  return uuid_from_superblock(roots.dev / node);
}

}  // namespace velk::platform
