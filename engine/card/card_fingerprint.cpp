/*
 * Hashes the names, sizes and modification seconds of a card's files without reading their
 * contents. The fields and their order define the result, so changing either makes an unchanged
 * card look different.
 */
#include "engine/card/card_fingerprint.h"

#include <sys/stat.h>

#include <cstdint>

#include "common/hash.h"
#include "common/text.h"
#include "engine/card/listing.h"

namespace offload_core::card {
namespace {

bool has_hidden_component(const std::filesystem::path& rel) {
  for (const auto& part : rel) {
    const std::string text = velk::path_text(part);
    // Tests each component, so a file inside a dot-folder is left out like a dot-file.
    if (!text.empty() && text.front() == '.') return true;
  }
  return false;
}

void feed_u64_le(velk::Xxh3Hasher& hasher, std::uint64_t value) {
  unsigned char bytes[8];
  // Shifting puts the low byte first on any machine: 258 becomes 2, 1 and six zeros.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  hasher.update(bytes, sizeof bytes);
}

}  // namespace

std::optional<std::string> listing_fingerprint(const std::filesystem::path& card_root) {
  auto files = walk_files(card_root);
  if (!files.ok()) return std::nullopt;
  velk::Xxh3Hasher hasher;
  for (const auto& rel : *files) {
    if (has_hidden_component(rel)) continue;
    struct stat metadata {};
    if (::stat((card_root / rel).c_str(), &metadata) != 0) continue;
    const std::string name = velk::rel_name(rel);
    hasher.update(name.data(), name.size());
    feed_u64_le(hasher, static_cast<std::uint64_t>(metadata.st_size));
    const auto seconds = metadata.st_mtim.tv_sec;
    // A cast of -1 would give the largest 64-bit number, so negative times become 0.
    feed_u64_le(hasher, seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds));
  }
  return velk::hash_text(hasher.digest());
}

}  // namespace offload_core::card
