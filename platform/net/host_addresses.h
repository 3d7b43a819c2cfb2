// Name resolution through the system resolver. Blocks for as long as the
// resolver takes; callers that must answer quickly run it with a time limit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velk::platform {

// Every address the system resolver gives for `host` (numeric hosts
// included), as numeric text without a port: IPv4 dotted, IPv6 in the
// compressed form of RFC 5952. Each address once per family lookup (one
// socket type is asked for); empty when the name does not resolve.
std::vector<std::string> numeric_host_addresses(std::string_view host);

}  // namespace velk::platform
