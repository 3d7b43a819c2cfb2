// A throwaway update-signing key pair and the release files a maker's
// release step would publish with it: the compressed program, its minisign
// signature and the update manifest. Written here with libsodium, so the
// tests need no signing tool.
#pragma once

#include <brotli/encode.h>
#include <sodium.h>

#include <array>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/update/self_updater.h"
#include "support/tls_file_server.h"

namespace velk::test {

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

inline std::string as_text(const unsigned char* bytes, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(bytes), size);
}

struct SigningKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};

  static SigningKey generate() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
    SigningKey key;
    randombytes_buf(key.key_id.data(), key.key_id.size());
    crypto_sign_keypair(key.public_key.data(), key.secret_key.data());
    return key;
  }

  // The two-line public key file.
  std::string public_key_file() const {
    return "untrusted comment: minisign public key\n" +
           base64("Ed" + as_text(key_id.data(), key_id.size()) + as_text(public_key.data(), public_key.size())) +
           "\n";
  }

  // The key as the program's build setting carries it.
  std::string public_key_setting() const { return base64(public_key_file()); }

  // The signature file of `file` with this trusted comment; "ED" signs the
  // file's BLAKE2b-512 hash, "Ed" the file itself.
  std::string sign(std::string_view file, const std::string& trusted_comment, std::string_view algorithm = "ED") const {
    std::string message(file);
    if (algorithm == "ED") {
      unsigned char hash[crypto_generichash_BYTES_MAX];
      crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(file.data()), file.size(), nullptr, 0);
      message = as_text(hash, sizeof hash);
    }
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret_key.data());
    const std::string global_text = as_text(signature, sizeof signature) + trusted_comment;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_text.data()),
                         global_text.size(), secret_key.data());
    return "untrusted comment: signature from minisign secret key\n" +
           base64(std::string(algorithm) + as_text(key_id.data(), key_id.size()) +
                  as_text(signature, sizeof signature)) +
           "\ntrusted comment: " + trusted_comment + "\n" + base64(as_text(global, sizeof global)) + "\n";
  }
};

// One Brotli stream of the bytes.
inline std::string brotli(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

inline std::string update_manifest(const std::string& version, const std::string& notes, const std::string& url,
                                   const std::string& signature) {
  nlohmann::json manifest = {{"version", version},
                             {"notes", notes},
                             {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
  return manifest.dump(2);
}

// Serves a release as the maker's download server would: the manifest at
// its fixed path, the archive beside it.
inline void publish_release(const TlsFileServer& server, const std::string& version, const std::string& notes,
                            const std::string& archive, const std::string& signature, bool announce_length = true) {
  server.put("/downloads/velk/velk.br", archive, announce_length);
  server.put("/downloads/velk/update.json",
             update_manifest(version, notes, server.base_url() + "/downloads/velk/velk.br", signature));
}

// An updater that asks the test server, trusts the test key and replaces
// `program`.
inline offload_app::update::UpdaterSettings updater_settings(const TlsFileServer& server, const SigningKey& key,
                                                             const std::filesystem::path& program) {
  offload_app::update::UpdaterSettings settings;
  settings.endpoints = offload_app::config::built_in_endpoints();
  settings.endpoints.download_server = server.base_url();
  settings.endpoints.trust_file = server.trust_file().string();
  settings.endpoints.site_domain = "maker.example";
  settings.public_key = key.public_key_setting();
  settings.program = program;
  return settings;
}

}  // namespace velk::test
