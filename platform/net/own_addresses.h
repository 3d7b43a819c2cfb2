// The addresses by which this computer reaches itself: those of its own
// network interfaces, and the loopback and unspecified addresses, which
// reach it whatever its interfaces are. A file share at one of them is
// served by this computer, whatever name it goes by.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::platform {

// Every address of every network interface of this computer (getifaddrs),
// as numeric text in the form numeric_host_addresses gives, each once.
// Empty when the interfaces cannot be listed.
std::vector<std::string> own_interface_addresses();

// A numeric address in one written form: IPv6 compressed as RFC 5952, and an
// IPv4 address mapped into IPv6 ("::ffff:10.0.0.5") written as IPv4 (a
// scope such as "%eth0" is dropped). None for text that is no address.
std::optional<std::string> plain_address(std::string_view numeric);

// True for an address that always reaches this computer: loopback
// (127.0.0.0/8, ::1) or unspecified (0.0.0.0, ::), also when mapped into IPv6.
bool is_loopback_address(std::string_view numeric);

}  // namespace velk::platform
