#include "common/hash.h"

#include <xxhash.h>

#include <cstdio>

namespace velk {

std::string hash_text(Hash128 h) {
  char buf[33];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(hash_high(h)),
                static_cast<unsigned long long>(hash_low(h)));
  return std::string(buf, 32);
}

std::optional<Hash128> parse_hash_text(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  Hash128 v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = (v << 4) | static_cast<Hash128>(d);
  }
  return v;
}

struct Xxh3Hasher::State {
  XXH3_state_t* s = XXH3_createState();
  ~State() { XXH3_freeState(s); }
};

Xxh3Hasher::Xxh3Hasher() : state_(std::make_unique<State>()) { reset(); }
Xxh3Hasher::~Xxh3Hasher() = default;
Xxh3Hasher::Xxh3Hasher(Xxh3Hasher&&) noexcept = default;
Xxh3Hasher& Xxh3Hasher::operator=(Xxh3Hasher&&) noexcept = default;

void Xxh3Hasher::reset() { XXH3_128bits_reset(state_->s); }

void Xxh3Hasher::update(const void* data, std::size_t size) {
  if (size) XXH3_128bits_update(state_->s, data, size);
}

Hash128 Xxh3Hasher::digest() const {
  XXH128_hash_t h = XXH3_128bits_digest(state_->s);
  return make_hash128(h.high64, h.low64);
}

Hash128 xxh3_128(const void* data, std::size_t size) {
  XXH128_hash_t h = XXH3_128bits(data, size);
  return make_hash128(h.high64, h.low64);
}

}  // namespace velk
