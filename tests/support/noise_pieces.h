// Pieces of bytes with the statistics of a card's clip data, for checks that
// the camera signature scan names nothing in them: uniformly random bytes
// (sensor noise, encrypted or well-compressed video) and the output of a
// general-purpose compressor. Seeded, so every run sees the same bytes.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

namespace velk::test {

// size random bytes.
inline std::string random_piece(std::mt19937_64& rng, std::size_t size) {
  std::string piece(size, '\0');
  for (std::size_t at = 0; at < size; at += 8) {
    const std::uint64_t v = rng();
    std::memcpy(piece.data() + at, &v, std::min<std::size_t>(8, size - at));
  }
  return piece;
}

// The first size bytes of a deflate stream (what gzip writes) of generated
// log-like text: words, decimal numbers and hexadecimal identifiers in lower
// case, so the text itself holds no maker's word. Two and a half times size
// of text packs to a little more than size; empty if the compressor fails.
inline std::string compressed_piece(std::mt19937_64& rng, std::size_t size) {
  static constexpr std::array<std::string_view, 8> kWords = {"frame ", "exposure ", "iso ", "gain ",
                                                             "temp ",  "shutter ",  "id ",  "lens "};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  const std::size_t text_size = size * 5 / 2;
  text.reserve(text_size + 64);
  while (text.size() < text_size) {
    const std::uint64_t v = rng();
    text += kWords[v & 7];
    text += std::to_string((v >> 3) & 0xFFFFF);
    text += ' ';
    for (int d = 0; d < 8; ++d) text += kHex[(v >> (24 + 4 * d)) & 15];
    text += (v >> 60) ? ' ' : '\n';
  }
  std::string packed(compressBound(text.size()), '\0');
  uLongf packed_size = packed.size();
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(text.data()),
                text.size(), 6) != Z_OK) {
    return {};
  }
  packed.resize(std::min<std::size_t>(packed_size, size));
  return packed;
}

}  // namespace velk::test
