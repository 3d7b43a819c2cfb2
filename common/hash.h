// XXH3-128 hashing and its one printed form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velk {

// XXH3-128 value: high 64 bits in the upper half.
using Hash128 = unsigned __int128;

inline Hash128 make_hash128(std::uint64_t high, std::uint64_t low) {
  return (static_cast<Hash128>(high) << 64) | low;
}
inline std::uint64_t hash_high(Hash128 h) { return static_cast<std::uint64_t>(h >> 64); }
inline std::uint64_t hash_low(Hash128 h) { return static_cast<std::uint64_t>(h); }

// 32 lower-case hex digits, high 64 bits first, zero-padded: the text
// xxh128sum prints. All hash text in files, logs and replies goes through here.
std::string hash_text(Hash128 h);

// Reads exactly 32 hex digits (either case); anything else is none.
std::optional<Hash128> parse_hash_text(std::string_view text);

// Reads a hash as other tools may have written it: an optional "+", then
// hex digits of either case, as many as fit in 128 bits (leading zeros
// allowed). None for anything else.
std::optional<Hash128> parse_hex_u128(std::string_view text);

// Streaming XXH3-128 (default secret, seed 0).
class Xxh3Hasher {
 public:
  Xxh3Hasher();
  ~Xxh3Hasher();
  Xxh3Hasher(const Xxh3Hasher&) = delete;
  Xxh3Hasher& operator=(const Xxh3Hasher&) = delete;
  Xxh3Hasher(Xxh3Hasher&&) noexcept;
  Xxh3Hasher& operator=(Xxh3Hasher&&) noexcept;

  void reset();
  void update(const void* data, std::size_t size);
  Hash128 digest() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One-shot hash of a byte range.
Hash128 xxh3_128(const void* data, std::size_t size);

}  // namespace velk
