// The maker's network addresses, fixed when the program is built. They reach
// the services as a value, so tests point them at a server of their own and
// the page has no way to change them.
#pragma once

#include <cstdint>
#include <string>

// A build sets the maker's real hosts with -D...="..."; the defaults are
// reserved example names (RFC 2606) so an unconfigured build reaches nobody.
#ifndef VELK_SITE_DOMAIN
#define VELK_SITE_DOMAIN "velk.example"
#endif
#ifndef VELK_SIBLING_DOMAIN
#define VELK_SIBLING_DOMAIN "dranfel.example"
#endif
#ifndef VELK_DOWNLOAD_SERVER
#define VELK_DOWNLOAD_SERVER "https://downloads.velk.example"
#endif
#ifndef VELK_WEB_SERVICE
#define VELK_WEB_SERVICE "https://www.velk.example"
#endif
#ifndef VELK_NTFY_SERVER
#define VELK_NTFY_SERVER "https://ntfy.sh"
#endif

namespace offload_app::config {

// Total time-out, in seconds, of one request of each kind.
struct Timeouts {
  std::uint64_t news = 5;
  std::uint64_t version = 8;
  std::uint64_t forms = 20;
  std::uint64_t push = 10;
};

struct Endpoints {
  // Scheme and host (and port), no trailing "/": the fixed paths are appended.
  std::string download_server;
  std::string web_service;
  std::string ntfy_server;
  // The maker's website domain and the sibling product's, without "www.".
  std::string site_domain;
  std::string sibling_domain;
  // A PEM file of certificate authorities to trust instead of the system's;
  // empty in the program. Certificate checks are never switched off.
  std::string trust_file;
  Timeouts timeouts;

  // "https://www.<site>/velk/": the User-Agent's address and the fallback
  // download page of the version check.
  std::string product_page() const { return "https://www." + site_domain + "/velk/"; }
};

// The addresses compiled into the program.
inline Endpoints built_in_endpoints() {
  Endpoints e;
  e.download_server = VELK_DOWNLOAD_SERVER;
  e.web_service = VELK_WEB_SERVICE;
  e.ntfy_server = VELK_NTFY_SERVER;
  e.site_domain = VELK_SITE_DOMAIN;
  e.sibling_domain = VELK_SIBLING_DOMAIN;
  return e;
}

}  // namespace offload_app::config
