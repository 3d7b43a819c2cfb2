// `card_status` and `card_status_more`: what the page should know about a
// card before anything is copied - wrapped or readable, whether the system
// lets the program read it, whether it holds footage, and whether an earlier
// copy of it sits on the chosen destinations, complete or half-done, and on
// how many separate drives. Destinations are asked with a deadline: local
// ones get 10 s, network ones 3 s once the local ones have answered (a
// minute with `card_status_more`); the silent ones are listed by name.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/dispatcher.h"
#include "engine/card/earlier_sessions.h"

namespace torvel_offload {

struct CardStatusOptions {
  std::chrono::steady_clock::duration local_limit = std::chrono::seconds(10);
  std::chrono::steady_clock::duration network_limit = std::chrono::seconds(3);
  std::chrono::steady_clock::duration more_limit = std::chrono::seconds(60);
  // The card's wrap state (0 readable, 1 wrapped, 2 wrapped not backed up, 3 unknown).
  std::function<std::uint8_t(const std::filesystem::path&)> card_state;
  // The card's volume serial; none when it cannot be read.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> volume_serial;

  // The real limits and the drive layer.
  static CardStatusOptions live();
};

// The reply record of both commands. `more` serves `card_status_more`.
// Never fails; blocks on the card for its own checks, never longer than the
// limits on a destination.
Json card_status_reply(const std::string& card, const std::vector<std::string>& destinations, bool more,
                       const CardStatusOptions& options = CardStatusOptions::live());

// The reply when the question itself could not be answered: texts empty,
// counts 0, lists empty, no session.
Json empty_card_status();

// "ok", "denied" (the system refuses to list the folder) or "unknown".
std::string card_read_access(const std::filesystem::path& folder);

// An earlier session as the page resumes it, with the destination as the
// page sent it.
Json resumable_dto(const offload_core::card::FoundSession& session, const std::string& destination);

void add_card_status_commands(CommandTable& table);

}  // namespace torvel_offload
