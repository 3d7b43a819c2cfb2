/*
 * Converts device numbers to and from text and finds them with stat. The two lookups read
 * different fields: device_of_path takes st_dev, the file system a path lies on, while
 * block_device_of_mount takes st_rdev, the device a node stands for. Parsing and lookups alike
 * report failure as an empty optional.
 */
#include "platform/block/device_number.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <charconv>

namespace velk::platform {

std::string device_text(DeviceNumber dev) {
  return std::to_string(dev.major) + ":" + std::to_string(dev.minor);
}

std::optional<DeviceNumber> parse_device_text(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) {
    return std::nullopt;
  }
  DeviceNumber dev;
  auto a = std::from_chars(text.data(), text.data() + colon, dev.major);
  auto b = std::from_chars(text.data() + colon + 1, text.data() + text.size(), dev.minor);
  // from_chars stops without an error at the first character it cannot use, so the end pointers
  // are checked too: in "8:17x" it reads 17, b.ptr stands on the x, and the text is refused.
  if (a.ec != std::errc() || a.ptr != text.data() + colon || b.ec != std::errc() ||
      b.ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return dev;
}

std::optional<DeviceNumber> device_of_path(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return DeviceNumber{::major(st.st_dev), ::minor(st.st_dev)};
}

std::optional<DeviceNumber> block_device_of_mount(const MountEntry& mount,
                                                  const std::filesystem::path& dev_root) {
  if (mount.dev_major != 0) return DeviceNumber{mount.dev_major, mount.dev_minor};
  constexpr std::string_view kDev = "/dev/";
  std::string_view source = mount.source;
  // A NUL inside the source would cut the path short at c_str(), and stat would look at another
  // name.
  if (source.substr(0, kDev.size()) != kDev || source.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  auto node = dev_root / std::string(source.substr(kDev.size()));
  struct stat st;
  if (::stat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
  return DeviceNumber{::major(st.st_rdev), ::minor(st.st_rdev)};
}

}  // namespace velk::platform
