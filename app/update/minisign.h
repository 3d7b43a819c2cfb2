// Minisign signatures, as the maker's release step writes them: Ed25519 over
// the BLAKE2b-512 hash of the file (algorithm "ED"), plus a global signature
// that binds a trusted comment to it. Only prehashed signatures are accepted:
// every release is signed that way, so the older whole-file form ("Ed") would
// only widen what a forged file could try.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <sodium.h>

#include "common/result.h"

namespace offload_app::update::minisign {

using KeyId = std::array<unsigned char, 8>;
using FileHash = std::array<unsigned char, crypto_generichash_BYTES_MAX>;  // BLAKE2b-512

struct PublicKey {
  KeyId key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
  KeyId key_id{};
  std::array<unsigned char, crypto_sign_BYTES> file_signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

// A public key file's text: an "untrusted comment:" line, then the key line.
velk::Result<PublicKey> read_public_key_file(std::string_view text);

// The key as the program's build setting gives it: the base64 text of the
// whole public key file.
velk::Result<PublicKey> read_public_key_setting(std::string_view setting);

// A signature file's text: untrusted comment, signature, trusted comment,
// global signature, one line each.
velk::Result<Signature> read_signature(std::string_view text);

// Checks that the signature was made by this key and that its trusted
// comment is the one signed with it. Nothing about the file is checked yet.
velk::Status verify_trusted_comment(const Signature& signature, const PublicKey& key);

// Checks the file's signature against the file's BLAKE2b-512 hash.
velk::Status verify_file_hash(const Signature& signature, const PublicKey& key, const FileHash& hash);

// The file's BLAKE2b-512 hash, fed as the file arrives.
class FileHasher {
 public:
  FileHasher();
  void update(std::string_view bytes);
  FileHash finish();

 private:
  crypto_generichash_state state_;
};

// The value of the "name:value" word of a trusted comment (words are parted
// by spaces or tabs); empty when the word is missing or given twice.
std::string trusted_comment_value(std::string_view trusted_comment, std::string_view name);

}  // namespace offload_app::update::minisign
