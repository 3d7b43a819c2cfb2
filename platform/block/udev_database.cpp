/*
 * Reads what udev stores as text: the record of device 8:17 is the file "b8:17", whose "E:" lines
 * become map entries, and link names have their hex escapes turned back into bytes. A record that
 * cannot be opened gives an empty map.
 */
#include "platform/block/udev_database.h"

#include <fstream>

#include "common/text.h"

namespace velk::platform {

std::map<std::string, std::string> udev_properties(DeviceNumber dev, const std::filesystem::path& udev_data) {
  std::map<std::string, std::string> props;
  std::ifstream in(udev_data / ("b" + device_text(dev)), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("E:")) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Splits at the first equals sign, so "E:A=b=c" stores "b=c" under "A"; a repeated key keeps
    // its last value.
    props[line.substr(2, eq - 2)] = line.substr(eq + 1);
  }
  return props;
}

std::string undo_udev_escapes(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // An escape that is cut short or has bad digits is copied unchanged. For "\x20" the value is 2
    // * 16 + 0 = 32, a space.
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && velk::hex_digit_value(name[i + 2]) >= 0 &&
        velk::hex_digit_value(name[i + 3]) >= 0) {
      out.push_back(static_cast<char>(velk::hex_digit_value(name[i + 2]) * 16 + velk::hex_digit_value(name[i + 3])));
      i += 3;
    } else {
      out.push_back(name[i]);
    }
  }
  return out;
}

}  // namespace velk::platform
