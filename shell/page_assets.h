// The page files carried inside the program, each one Brotli stream, and
// what the shell needs to serve them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace velk::shell {

struct PageAsset {
  std::string_view key;      // path from the page root, beginning with "/"
  std::string_view brotli;   // one complete Brotli stream of the file
  std::size_t size;          // the file's size once decompressed
  const std::string_view* inline_script_hashes;  // "'sha256-...'" entries, ended by ""
};

// The packed table (generated at build time).
const std::vector<PageAsset>& page_assets();

// The asset under a request path ("/" and "" mean "/index.html"), or null.
const PageAsset* find_page_asset(std::string_view path);

// The file's bytes.
velk::Result<std::string> unpack(const PageAsset& asset);

// Content type by extension ("text/html; charset=utf-8", "font/woff2"...).
std::string content_type_for(std::string_view path);

// The content security policy served with an HTML page: the fixed policy
// without 'unsafe-inline', allowing exactly the page's hashed inline scripts.
std::string content_security_policy(const PageAsset& asset);

}  // namespace velk::shell
