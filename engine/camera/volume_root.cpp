/*
 * Tells whether a path is the top of a volume, first by the shape of its text and then against a
 * list of mount points. The shape tests need no mount table, so the usual mount places are
 * recognised even with an empty list.
 */
#include "engine/camera/volume_root.h"

#include <algorithm>
#include <string_view>

#include "common/text.h"
#include "platform/mounts/mount_table.h"

namespace offload_core::camera {
namespace {

namespace fs = std::filesystem;

// Reduces "/" to empty text, which is_volume_root relies on.
std::string_view without_trailing_separators(std::string_view s) {
  while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
  return s;
}

// The plain components after the root of an absolute path, or empty when the
// path is not absolute.
std::vector<std::string> components_below_root(std::string_view text) {
  std::vector<std::string> parts;
  const fs::path p{std::string(text)};
  if (!p.has_root_directory()) return parts;
  // Leaves the root out: "/media/user/CARD" gives "media", "user", "CARD".
  for (const auto& part : p.relative_path()) parts.push_back(velk::path_text(part));
  return parts;
}

// The exact sizes matter: "/mnt/a" is a top, "/mnt/a/b" lies inside one.
bool is_named_mount_place(const std::vector<std::string>& parts) {
  if (parts.size() == 2 && (parts[0] == "Volumes" || parts[0] == "mnt")) return true;
  if (parts.size() == 3 && parts[0] == "media") return true;
  return parts.size() == 4 && parts[0] == "run" && parts[1] == "media";
}

}  // namespace

std::vector<std::string> system_mount_points() {
  std::vector<std::string> out;
  if (auto table = velk::platform::read_mount_table()) {
    for (auto& entry : *table) out.push_back(std::move(entry.mount_point));
  }
  return out;
}

bool is_volume_root(const fs::path& path, const std::vector<std::string>& mount_points) {
  const std::string text = velk::path_text(path);
  const std::string_view left = without_trailing_separators(text);
  if (left.empty()) return true;
  if (left.size() == 2 && left[1] == ':') return true;
  if (is_named_mount_place(components_below_root(left))) return true;
  // Mount points are raw bytes, so they are compared with the path's own bytes and not with its
  // text form.
  const std::string_view raw = without_trailing_separators(path.native());
  return std::any_of(mount_points.begin(), mount_points.end(), [&](const std::string& mp) {
    // A mount point "/" trims to nothing and is passed over; the empty test above has already
    // answered for it.
    return !without_trailing_separators(mp).empty() && without_trailing_separators(mp) == raw;
  });
}

bool is_volume_root(const fs::path& path) { return is_volume_root(path, system_mount_points()); }

}  // namespace offload_core::camera
