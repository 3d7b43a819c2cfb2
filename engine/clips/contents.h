// The contents setting: copy a card with its full folder structure, or only
// its media files (flat, with their sidecars).
#pragma once

#include <cstdint>
#include <string_view>

namespace offload_core::clips {

class Contents {
 public:
  enum Value : std::uint8_t { Full, MediaOnly };

  constexpr Contents(Value value) : value_(value) {}
  constexpr operator Value() const { return value_; }
  constexpr bool media_only() const { return value_ == MediaOnly; }

  // MediaOnly for "media" or "clips" in any ASCII case with white space
  // around it; Full for every other text, the empty text included.
  static Contents parse(std::string_view text);

  // True for a text that names a setting: "full", "media" or "clips" in any
  // ASCII case with white space around it, or the empty text (full).
  static bool is_known(std::string_view text);

  // The operator's words for a stored contents text (not a parsed value):
  // "media only" for "media", "clips & photos" for "clips", else "full structure".
  static std::string_view describe(std::string_view contents_text);

 private:
  Value value_;
};

}  // namespace offload_core::clips
