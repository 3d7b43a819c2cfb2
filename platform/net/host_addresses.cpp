/*
 * Resolves a host through the system resolver and returns its IPv4 and IPv6 addresses as text, in
 * the resolver's order; a failed lookup gives an empty list.
 */
#include "platform/net/host_addresses.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <string>

namespace velk::platform {

std::vector<std::string> numeric_host_addresses(std::string_view host) {
  std::vector<std::string> out;
  std::string name(host);
  // A NUL inside the name would cut it short at c_str(), and another host would be looked up.
  if (name.empty() || name.find('\0') != std::string::npos) return out;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // otherwise each address comes once per socket type
  addrinfo* list = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) return out;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    // Sized for the longest IPv6 text with its terminator, so IPv4 fits too.
    char text[INET6_ADDRSTRLEN] = {};
    const void* addr = nullptr;
    if (ai->ai_family == AF_INET) {
      addr = &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr;
    } else if (ai->ai_family == AF_INET6) {
      addr = &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr;
    } else {
      continue;
    }
    if (::inet_ntop(ai->ai_family, addr, text, sizeof text) != nullptr) out.emplace_back(text);
  }
  ::freeaddrinfo(list);
  return out;
}

}  // namespace velk::platform
