/*
 * Judges by text alone, without touching the file system, whether a path lies where drives get
 * mounted. The path is cut into components, one shared rule counts how many of them form the root,
 * and the public functions rebuild that root or compare its length with the whole path.
 */
#include "platform/mounts/media_roots.h"

#include <vector>

namespace velk::platform {
namespace {

// The views point into the caller's text, so that text must outlive them.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    if (i > start) out.push_back(path.substr(start, i - start));
  }
  return out;
}

// The number of leading components that make up the root, or 0.
std::size_t root_length(const std::vector<std::string_view>& c) {
  // "/media/alice/CARD/clip.mov" has four components and gives 3, so the root is
  // "/media/alice/CARD"; "/media/alice" has two and ends at 0.
  if (c.size() >= 3 && c[0] == "media") return 3;
  if (c.size() >= 4 && c[0] == "run" && c[1] == "media") return 4;
  if (c.size() >= 2 && c[0] == "mnt") return 2;
  return 0;
}

}  // namespace

std::optional<std::string> removable_mount_root_of(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  auto c = components(path);
  std::size_t n = root_length(c);
  if (n == 0) return std::nullopt;
  std::string root;
  for (std::size_t i = 0; i < n; ++i) {
    root += '/';
    root += c[i];
  }
  return root;
}

std::optional<std::string> shared_media_root_of(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  auto c = components(path);
  if (c.size() < 2 || c[0] != "media") return std::nullopt;
  return "/media/" + std::string(c[1]);
}

bool is_removable_mount_point(std::string_view mount_point) {
  if (mount_point.empty() || mount_point.front() != '/') return false;
  auto c = components(mount_point);
  std::size_t n = root_length(c);
  return n != 0 && n == c.size();
}

bool is_drive_mount_point(std::string_view mount_point) {
  if (is_removable_mount_point(mount_point)) return true;
  // An empty optional compares unequal to every string, so a place outside "/media" gives false
  // here.
  return shared_media_root_of(mount_point) == std::string(mount_point);
}

}  // namespace velk::platform
