/*
 * Turns 128-bit hashes into fixed-width hex text and back, and wraps the xxHash library for
 * one-shot and streaming use. Both hashing routes build their result from the library's high and
 * low halves, so equal bytes give equal values.
 */
#include "common/hash.h"

#include <xxhash.h>

#include <cstdio>

#include "common/text.h"

namespace velk {

std::string hash_text(Hash128 h) {
  char buf[33];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(hash_high(h)),
                static_cast<unsigned long long>(hash_low(h)));
  return std::string(buf, 32);
}

std::optional<Hash128> parse_hash_text(std::string_view text) {
  // The sign is refused here because parse_hex_u128 would skip it and accept "+" with 31 digits.
  if (text.size() != 32 || text.front() == '+') return std::nullopt;
  return parse_hex_u128(text);
}

std::optional<Hash128> parse_hex_u128(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  Hash128 v = 0;
  for (char c : text) {
    const int d = hex_digit_value(c);
    if (d < 0) return std::nullopt;
    // Tests the top four bits, not the digit count, so 40 digits pass if the leading ones are
    // zeros.
    if (v >> 124) return std::nullopt;  // another digit would overflow
    v = (v << 4) | static_cast<Hash128>(d);
  }
  return v;
}

struct Xxh3Hasher::State {
  XXH3_state_t* s = XXH3_createState();
  ~State() { XXH3_freeState(s); }
};

// A newly created XXH3 state is not ready for use until it has been reset.
Xxh3Hasher::Xxh3Hasher() : state_(std::make_unique<State>()) { reset(); }
Xxh3Hasher::~Xxh3Hasher() = default;
Xxh3Hasher::Xxh3Hasher(Xxh3Hasher&&) noexcept = default;
Xxh3Hasher& Xxh3Hasher::operator=(Xxh3Hasher&&) noexcept = default;

void Xxh3Hasher::reset() { XXH3_128bits_reset(state_->s); }

void Xxh3Hasher::update(const void* data, std::size_t size) {
  // Empty input is skipped, so its pointer may be null.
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
