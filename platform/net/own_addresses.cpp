/*
 * Turns IPv4 and IPv6 addresses into one comparable text form, whether they come from the kernel's
 * interface list or from a caller's string. Both routes fill a Parsed value that text_of prints,
 * so equal addresses give equal strings. The loopback test works on the parsed bytes instead.
 */
#include "platform/net/own_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace velk::platform {
namespace {

// A numeric address: IPv4 (also one that came mapped into IPv6) or IPv6.
struct Parsed {
  int family = 0;
  in_addr v4{};
  in6_addr v6{};
};

// `text` without its scope ("%eth0"), or none when it is no address.
std::optional<Parsed> parse(std::string_view text) {
  // Without a '%', find gives npos and substr keeps the whole text. The copy also supplies the
  // terminating zero inet_pton needs.
  std::string plain(text.substr(0, text.find('%')));
  Parsed p;
  if (::inet_pton(AF_INET, plain.c_str(), &p.v4) == 1) {
    p.family = AF_INET;
    return p;
  }
  if (::inet_pton(AF_INET6, plain.c_str(), &p.v6) != 1) return std::nullopt;
  if (IN6_IS_ADDR_V4MAPPED(&p.v6)) {
    // The last four of the sixteen bytes are the IPv4 address, already in network order, so they
    // are copied unswapped.
    std::memcpy(&p.v4, &p.v6.s6_addr[12], sizeof p.v4);
    p.family = AF_INET;
    return p;
  }
  p.family = AF_INET6;
  return p;
}

std::string text_of(const Parsed& p) {
  char text[INET6_ADDRSTRLEN] = {};
  const void* addr = p.family == AF_INET ? static_cast<const void*>(&p.v4) : static_cast<const void*>(&p.v6);
  if (::inet_ntop(p.family, addr, text, sizeof text) == nullptr) return {};
  return text;
}

}  // namespace

std::vector<std::string> own_interface_addresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    // An interface can be listed without an address.
    if (ifa->ifa_addr == nullptr) continue;
    Parsed p;
    p.family = ifa->ifa_addr->sa_family;
    if (p.family == AF_INET)
      p.v4 = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr)->sin_addr;
    else if (p.family == AF_INET6)
      p.v6 = reinterpret_cast<const sockaddr_in6*>(ifa->ifa_addr)->sin6_addr;
    else
      continue;
    std::string text = text_of(p);
    if (!text.empty()) out.push_back(std::move(text));
  }
  ::freeifaddrs(list);
  // unique drops only neighbouring duplicates, so the list has to be sorted first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::optional<std::string> plain_address(std::string_view numeric) {
  auto p = parse(numeric);
  if (!p) return std::nullopt;
  std::string text = text_of(*p);
  if (text.empty()) return std::nullopt;
  return text;
}

bool is_loopback_address(std::string_view numeric) {
  auto p = parse(numeric);
  if (!p) return false;
  if (p->family == AF_INET) {
    const std::uint32_t host_order = ntohl(p->v4.s_addr);
    return (host_order >> 24) == 127 || host_order == 0;
  }
  return IN6_IS_ADDR_LOOPBACK(&p->v6) || IN6_IS_ADDR_UNSPECIFIED(&p->v6);
}

}  // namespace velk::platform
