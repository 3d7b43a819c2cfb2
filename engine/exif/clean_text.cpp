/*
 * Cuts, repairs and trims a raw text field, then accepts or refuses it whole; a text that is too
 * long is not shortened.
 */
#include "engine/exif/clean_text.h"

#include <cstdint>

#include "common/text.h"
#include "common/white_space.h"

namespace offload_core::exif {
namespace {

constexpr std::size_t kMaxPrintable = 96;

}  // namespace

std::optional<std::string> printable(std::string_view bytes) {
  const std::size_t nul = bytes.find('\0');
  if (nul != std::string_view::npos) bytes = bytes.substr(0, nul);
  const std::string text = velk::utf8_lossy(bytes);
  const std::string_view trimmed = velk::trim_white_space(text);
  // The length is measured after the repair, where a replacement character takes three bytes.
  if (trimmed.empty() || trimmed.size() > kMaxPrintable) return std::nullopt;
  for (char c : trimmed) {
    // Without the unsigned cast, bytes of non-ASCII letters could be negative and be refused as
    // control characters.
    if (static_cast<std::uint8_t>(c) < 32) return std::nullopt;
  }
  return std::string(trimmed);
}

}  // namespace offload_core::exif
