// Is the card in the reader the one the run was set up with?
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/commands/offload_request.h"

namespace torvel_offload {

// The facts about the card in the reader, each possibly unknown.
struct CardFacts {
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> serial;
  std::function<std::optional<std::string>(const std::filesystem::path&)> label;
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> total_bytes;
  std::function<std::optional<std::string>(const std::filesystem::path&)> listing;

  // The drive layer's answers.
  static CardFacts live();
};

// Nothing when the card is the expected one; otherwise the sentence to
// reply with (and nothing is copied). Reads the card's volume facts and, when
// needed, its whole listing.
std::optional<std::string> same_card_as_set_up(const std::filesystem::path& card, const ExpectCard& expected,
                                               const CardFacts& facts = CardFacts::live());

}  // namespace torvel_offload
