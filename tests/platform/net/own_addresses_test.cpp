/*
 * Checks that IP addresses are reduced to one plain text form, that loopback ones are recognised,
 * and that the computer lists its own in that same form.
 */
#include "platform/net/own_addresses.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velk::platform {
namespace {

// An IPv4 address mapped into IPv6 becomes plain IPv4, a zone such as %eth0 is cut off, and hex is
// lowercased and shortened. All of 127.x.x.x counts as loopback, and so do the unspecified
// addresses; a host name gives no address.
TEST(OwnAddresses, AddressesInOneFormAndThoseThatAlwaysReachThisComputer) {
  struct Case {
    const char* text;
    std::optional<std::string> plain;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", true},
      {"127.200.3.4", "127.200.3.4", true},
      {"0.0.0.0", "0.0.0.0", true},
      {"::1", "::1", true},
      {"::", "::", true},
      {"::ffff:127.0.0.1", "127.0.0.1", true},
      {"0:0:0:0:0:0:0:1", "::1", true},
      {"::ffff:10.0.0.5", "10.0.0.5", false},
      {"FD00:0:0::2", "fd00::2", false},
      {"fe80::1%eth0", "fe80::1", false},
      {"128.0.0.1", "128.0.0.1", false},
      {"10.0.0.5", "10.0.0.5", false},
      {"nas.local", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plain_address(c.text), c.plain) << c.text;
    EXPECT_EQ(is_loopback_address(c.text), c.loopback) << c.text;
  }
}

TEST(OwnAddresses, TheInterfacesOfThisComputerIncludeItsLoopback) {
  const auto own = own_interface_addresses();
  EXPECT_NE(std::find(own.begin(), own.end(), "127.0.0.1"), own.end());
  // Reducing a listed address again must change nothing, so the list can be compared as text.
  for (const auto& a : own) EXPECT_EQ(plain_address(a), a);
}

}  // namespace
}  // namespace velk::platform
