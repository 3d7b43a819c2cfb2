// The signed update manifest on the maker's download server: the newest
// version, its release notes, and per platform the program archive's address
// with the archive's signature. Its form is the program's own:
//
//   {"version": "0.7.17", "notes": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<signature file text>"}}}
//
// The archive is the `velk` executable compressed as one Brotli stream. The
// signature's trusted comment carries the word "version:<version>", so the
// version a manifest announces is the one the maker signed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace offload_app::update {

// The platform this build installs.
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";

struct UpdateArchive {
  std::string url;        // https only
  std::string signature;  // the signature file's text, unchecked
};

struct UpdateManifest {
  std::string version;  // digits and "." only
  std::string notes;    // plain text; "" when there are none
  // None when the release has no build for this platform.
  std::optional<UpdateArchive> archive;
};

// Reads a manifest; any value of the wrong kind refuses the whole manifest.
velk::Result<UpdateManifest> read_update_manifest(std::string_view document);

}  // namespace offload_app::update
