// The look for an earlier copy of a card on one destination, asked by the
// card-status questions. A look can take long (it may search the whole
// destination, or hang on a drive that stopped answering), so at most one
// runs per (destination, card) at a time: a question that comes while one
// runs waits for that look's answer instead of searching the drive again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/card/earlier_sessions.h"

namespace torvel_offload {

// The answer of one look.
struct Look {
  enum class Kind : std::uint8_t {
    Missing,    // the destination's metadata cannot be read (absent, unmounted, unreadable)
    NoSession,  // readable, and no earlier session of this card on it
    Found,      // an earlier session of this card
  };
  Kind kind = Kind::Missing;
  std::optional<offload_core::card::FoundSession> session;  // with Found
  // With Found: the destination's independence key when the session
  // completed, empty text when it did not.
  std::string independence_key;
  // With a completed session: whether the destination counts as a drive of
  // its own. A copy in memory, or on storage whose drive cannot be named, is
  // a copy but never a separate drive, as in the rating of a run.
  bool separate_drive = false;
};

// What the looks of one card-status question share, read-only.
struct CardLookContext {
  std::filesystem::path card_root;
  // The card folders the offload history records, newest run first.
  std::shared_ptr<const std::vector<std::filesystem::path>> recorded_folders;
  std::uint64_t serial = 0;  // the card's volume serial
};

// The look itself: the recorded folders first, taking a completed session
// found there; otherwise a search of the whole destination, taking whatever
// it finds; a half-done session among the recorded folders when the search
// finds nothing. Blocks on the destination and the card.
Look search_card_on(const std::string& destination, const CardLookContext& context);

// Runs `job` as the look for (destination, serial) unless one runs already,
// in which case `job` is dropped and this waits for the running look's
// answer. Every caller of one look gets a copy of the same Look. When the
// job throws, its waiters get the same exception and the next call starts
// a new look.
Look look_once(const std::string& destination, std::uint64_t serial, const std::function<Look()>& job);

// The deadline probe's kind for looks of the card with this serial: looks
// for two cards on one destination run side by side.
std::string card_look_kind(std::uint64_t serial);

// The probe's job for one destination: search_card_on through look_once.
std::function<Look(const std::string&)> card_look_job(std::shared_ptr<const CardLookContext> context);

}  // namespace torvel_offload
