// Which addresses a test run may send the forms to instead of the maker's.
#include <gtest/gtest.h>

#include <string>

#include "app/config/program_endpoints.h"

namespace offload_app::config {
namespace {

// An accepted address stays in force for the whole process, so the refused ones are tried first,
// while the built-in web service is still what must be seen.
TEST(LocalWebService, OnlyAServerOnThisMachineReplacesTheMakersWebService) {
  EXPECT_EQ(program_endpoints().web_service, built_in_endpoints().web_service);
  for (const char* refused : {"https://www.example.com", "http://127.0.0.1.example.com", "http://127.0.0.1:80/path",
                              "http://10.0.0.2:8080", "ftp://127.0.0.1", "http://127.0.0.1:123456", "127.0.0.1:8080",
                              "http://user@127.0.0.1", " http://127.0.0.1", "http://localhost.evil"}) {
    EXPECT_FALSE(use_local_web_service(refused)) << refused;
    EXPECT_EQ(program_endpoints().web_service, built_in_endpoints().web_service) << refused;
  }
  for (const char* local : {"http://127.0.0.1:40123", "https://[::1]:8443", "http://localhost"}) {
    EXPECT_TRUE(use_local_web_service(local)) << local;
    EXPECT_EQ(program_endpoints().web_service, local);
  }
  // Nothing else of the addresses moves.
  EXPECT_EQ(program_endpoints().ntfy_server, built_in_endpoints().ntfy_server);
  // Only the web service follows the override, even after three accepted addresses.
  EXPECT_EQ(program_endpoints().site_domain, built_in_endpoints().site_domain);
}

}  // namespace
}  // namespace offload_app::config
