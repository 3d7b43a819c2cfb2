/*
 * Reads minisign keys and signatures from text into fixed-size arrays and checks them with
 * libsodium. Reading is strict: the number of lines, the algorithm tag and the decoded length must
 * all fit, or the caller gets an error. Checking has two halves: the trusted comment, which needs
 * no file, and the file's hash, which a FileHasher builds up piece by piece. Both halves compare
 * key ids before they check a signature.
 */
#include "app/update/minisign.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace offload_app::update::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// The algorithm tags at the start of a key line and of a signature line.
constexpr unsigned char kKeyAlgorithm[2] = {'E', 'd'};
// The two tags differ only in the case of the second letter, so they have to be compared byte for
// byte.
constexpr unsigned char kPrehashedAlgorithm[2] = {'E', 'D'};

velk::Error refused(std::string text) { return velk::Error::invalid_input(std::move(text)); }

// sodium_init returns 0 the first time, 1 when the library is already started and -1 on failure,
// so it can be called again before each use.
bool sodium_ready() { return sodium_init() >= 0; }

// The lines of a small text file: "\n" or "\r\n" ends a line, and empty
// lines at the end are dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // "a\r\n\nb\n\n" gives "a", "" and "b": an empty line in the middle is kept and counts toward
  // the totals the readers check. The views point into the text, which has to outlive them.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Standard padded base64, every character used; none when the text is not
// that or does not decode to exactly `size` bytes (any size when 0).
std::optional<std::vector<unsigned char>> base64_bytes(std::string_view text, std::size_t size = 0) {
  if (!sodium_ready() || text.empty()) return std::nullopt;
  // Base64 text is longer than the bytes it stands for, so its own length is room enough when no
  // size is given.
  std::vector<unsigned char> bytes(size ? size : text.size());
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first character it cannot use and still reports
  // success. Comparing that pointer with the end of the text is what refuses trailing characters.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || (size && length != size)) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

template <std::size_t N>
void copy_out(const unsigned char* from, std::array<unsigned char, N>& to) {
  // The source must hold at least N bytes; the callers ensure it by asking base64_bytes for an
  // exact size.
  std::memcpy(to.data(), from, N);
}

}  // namespace

velk::Result<PublicKey> read_public_key_file(std::string_view text) {
  const velk::Error unreadable = refused("the update key of this program could not be read");
  std::vector<std::string_view> lines = lines_of(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) return unreadable;
  // 42 bytes: 2 of tag, 8 of key id and 32 of key, hence the offsets 2 and 10 below.
  auto bytes = base64_bytes(lines[1], 2 + 8 + crypto_sign_PUBLICKEYBYTES);
  if (!bytes || !std::equal(kKeyAlgorithm, kKeyAlgorithm + 2, bytes->begin())) return unreadable;
  PublicKey key;
  copy_out(bytes->data() + 2, key.key_id);
  copy_out(bytes->data() + 10, key.key);
  return key;
}

velk::Result<PublicKey> read_public_key_setting(std::string_view setting) {
  if (setting.empty()) return refused("this build of Velk carries no update key, so it cannot update itself");
  auto file = base64_bytes(setting);
  if (!file) return refused("the update key of this program could not be read");
  // The view points into the decoded bytes, which live until the return; the key is copied out of
  // them before that.
  return read_public_key_file(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

velk::Result<Signature> read_signature(std::string_view text) {
  const velk::Error unreadable = refused("the update's signature could not be read");
  std::vector<std::string_view> lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return unreadable;
  }
  // 74 bytes: 2 of tag, 8 of key id and 64 of signature.
  auto signature_line = base64_bytes(lines[1], 2 + 8 + crypto_sign_BYTES);
  auto global = base64_bytes(lines[3], crypto_sign_BYTES);
  if (!signature_line || !global) return unreadable;
  // Tested apart from the length so that a well-formed signature of the other kind gets its own
  // message.
  if (!std::equal(kPrehashedAlgorithm, kPrehashedAlgorithm + 2, signature_line->begin())) {
    return refused("the update is signed without a file hash, a form this program does not accept");
  }
  Signature signature;
  copy_out(signature_line->data() + 2, signature.key_id);
  copy_out(signature_line->data() + 10, signature.file_signature);
  // The prefix is cut off because the global signature covers only the text after it.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  copy_out(global->data(), signature.global_signature);
  return signature;
}

velk::Status verify_trusted_comment(const Signature& signature, const PublicKey& key) {
  if (!sodium_ready()) return velk::Error::other("the signature checker could not be started");
  // The id only tells which key was used and gives a clearer message; the proof is the signature
  // check that follows.
  if (signature.key_id != key.key_id) return refused("the update is signed with a key this program does not trust");
  // The signed message is the 64 bytes of the file signature followed directly by the comment, so
  // a comment taken from another signature does not verify.
  std::string signed_text(signature.file_signature.begin(), signature.file_signature.end());
  signed_text += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size(),
                                  key.key.data()) != 0) {
    return refused("the update's signed description does not verify under this program's key");
  }
  return {};
}

velk::Status verify_file_hash(const Signature& signature, const PublicKey& key, const FileHash& hash) {
  if (!sodium_ready()) return velk::Error::other("the signature checker could not be started");
  if (signature.key_id != key.key_id) return refused("the update is signed with a key this program does not trust");
  // The signed message is the 64-byte hash itself, so the file's contents are not needed here.
  if (crypto_sign_verify_detached(signature.file_signature.data(), hash.data(), hash.size(), key.key.data()) != 0) {
    return refused("the downloaded update does not match its signature");
  }
  return {};
}

FileHasher::FileHasher() {
  (void)sodium_ready();
  // No key, and the longest output, 64 bytes; finish must ask for the same length.
  crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void FileHasher::update(std::string_view bytes) {
  crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Ends the hash, so it is called once, after the last update.
FileHash FileHasher::finish() {
  FileHash hash{};
  crypto_generichash_final(&state_, hash.data(), hash.size());
  return hash;
}

// For the name "version", the comment "timestamp:5 version:1.2.3" gives "1.2.3". The size test
// comes first so that the index of the colon lies inside the word, and "versions:1" does not match
// because its eighth character is not a colon. Doubled separators only yield empty words, which
// match nothing.
std::string trusted_comment_value(std::string_view trusted_comment, std::string_view name) {
  std::string value;
  bool found = false;
  std::size_t at = 0;
  while (at < trusted_comment.size()) {
    std::size_t end = trusted_comment.find_first_of(" \t", at);
    if (end == std::string_view::npos) end = trusted_comment.size();
    std::string_view word = trusted_comment.substr(at, end - at);
    if (word.size() > name.size() && word.starts_with(name) && word[name.size()] == ':') {
      if (found) return "";
      found = true;
      value = std::string(word.substr(name.size() + 1));
    }
    at = end + 1;
  }
  return value;
}

}  // namespace offload_app::update::minisign
