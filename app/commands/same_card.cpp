/*
 * Decides whether the card in the reader is the one a run was set up with, comparing the volume
 * facts first and the file listing last. A fact unknown on either side is passed over, so apart
 * from a card that cannot be found, only a real difference leads to a refusal. The reads come
 * through CardFacts, so a caller can put other answers in place of the live ones.
 */
#include "app/commands/same_card.h"

#include <sys/stat.h>

#include "engine/card/card_fingerprint.h"
#include "common/white_space.h"
#include "engine/volume/volume_facts.h"
#include "engine/volume/volume_serial.h"

namespace torvel_offload {
namespace {


// An unsigned decimal number with an optional leading "+", nothing else.
std::optional<std::uint64_t> parse_serial(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, which could wrap: after 1844674407370955161 a digit 5 still fits
    // and gives UINT64_MAX, while a 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::string differs(const std::string& what) {
  return "this is not the card that was set up here: a different card is in the reader now (" + what +
         " differs). Nothing was copied. Put the right card back in, or set this one up as a new card";
}

}  // namespace

CardFacts CardFacts::live() {
  return {[](const std::filesystem::path& p) { return offload_core::volume::volume_serial(p); },
          [](const std::filesystem::path& p) { return offload_core::volume::volume_label(p); },
          [](const std::filesystem::path& p) { return offload_core::volume::total_space(p); },
          [](const std::filesystem::path& p) { return offload_core::card::listing_fingerprint(p); }};
}

std::optional<std::string> same_card_as_set_up(const std::filesystem::path& card, const ExpectCard& expected,
                                               const CardFacts& facts) {
  struct stat st;
  if (::stat(card.c_str(), &st) != 0) return "the card is not plugged in. Nothing was copied";

  const auto serial = facts.serial(card);
  const auto label = facts.label(card);
  const auto total = facts.total_bytes(card);
  const std::string serial_text = expected.serial.value_or("");
  const std::string expected_serial(velk::trim_white_space(serial_text));

  bool serial_matched = false;
  if (auto want = parse_serial(expected_serial); want && serial) {
    if (*want != *serial) return differs("serial number");
    serial_matched = true;
  }
  // The name counts only when the serial numbers could not be compared, so a card renamed since
  // set-up still passes on its serial.
  if (!serial_matched) {
    const std::string want_text = expected.label.value_or(""), have_text = label.value_or("");
    const std::string_view want_label = velk::trim_white_space(want_text), have_label = velk::trim_white_space(have_text);
    if (!want_label.empty() && !have_label.empty() && want_label != have_label) return differs("name");
  }
  // A size of 0 on either side is taken as unknown and not compared.
  if (total && *total != 0 && expected.total_bytes != 0 && *total != expected.total_bytes) return differs("size");
  if (serial && !expected_serial.empty()) return std::nullopt;
  if (expected.listing) {
    auto listing = facts.listing(card);
    if (listing && *listing != *expected.listing) return differs("what is on it");
  }
  return std::nullopt;
}

}  // namespace torvel_offload
