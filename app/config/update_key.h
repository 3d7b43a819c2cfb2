// The key that signs the program's updates, fixed when the program is built,
// like the maker's addresses. Only the public half is ever in the program.
#pragma once

#include <string>

// A build sets the maker's key with -DVELK_UPDATE_PUBKEY="...": the base64
// text (one line) of the two-line public key file of the update-signing key
// pair ("untrusted comment: ..." and the key line). Empty by default, so an
// unconfigured build trusts no update and never replaces itself.
#ifndef VELK_UPDATE_PUBKEY
#define VELK_UPDATE_PUBKEY ""
#endif

namespace offload_app::config {

// Where the signed update manifest lies on the download server.
inline constexpr const char* kUpdateManifestPath = "/downloads/velk/update.json";

inline std::string built_in_update_key() { return VELK_UPDATE_PUBKEY; }

}  // namespace offload_app::config
