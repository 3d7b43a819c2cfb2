// The names this computer goes by: the one its owner chose for people to
// read, and the network host name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velk::platform {

// PRETTY_HOSTNAME of a machine-info file (systemd's /etc/machine-info), with
// its quotes and backslash escapes undone; none when the file or the key is
// absent.
std::optional<std::string> pretty_host_name(const std::filesystem::path& machine_info = "/etc/machine-info");

// The same from the file's text. The last setting wins.
std::optional<std::string> pretty_host_name_from(std::string_view machine_info_text);

// The network host name as the system gives it (gethostname); none when it
// gives none.
std::optional<std::string> host_name();

// The host name up to its first dot, as `hostname -s` prints it; none when
// the system does not give one.
std::optional<std::string> short_host_name();

}  // namespace velk::platform
