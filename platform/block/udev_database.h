// What udev records about block devices: the property database under
// /run/udev/data and the names of the links it makes under /dev/disk/by-*.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "platform/block/device_number.h"

namespace velk::platform {

// The "E:" properties of a block device in the udev database ("ID_FS_UUID",
// "ID_FS_LABEL", ...); empty when it has none.
std::map<std::string, std::string> udev_properties(DeviceNumber dev, const std::filesystem::path& udev_data);

// A /dev/disk/by-* link name as text: udev writes bytes outside its safe set
// as "\xNN" ("My\x20Card" is "My Card").
std::string undo_udev_escapes(std::string_view name);

}  // namespace velk::platform
