// Earlier sessions of a card on a destination: a card folder whose identity
// files name this card and whose journal still describes it, with the naming
// values it was made with, so the page can say the card was already copied,
// offer to finish an interrupted copy, and pre-fill the set-up form.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/card/layout_record.h"

namespace offload_core::card {

// One earlier session of a card on one destination.
//
// The layout is rebuilt from files on the destination: it is meant for
// pre-filling the set-up form and must pass Layout::validate before anything
// uses it to name a folder.
struct FoundSession {
  Layout layout;
  std::string pattern;   // the layout's template text (LayoutTemplate::pattern)
  std::string contents;  // recorded_contents of the folder: "full", "media", ...
  std::filesystem::path rel;  // the card folder relative to the destination root
  bool complete = false;       // ".complete" is present
  std::uint64_t journal_lines = 0;  // non-blank lines of the journal; 0 when unreadable
};

// Bounds of the whole-destination search.
inline constexpr std::size_t kMaxSearchedFolders = 40'000;
inline constexpr int kMaxSearchDepth = 7;  // folders at depth 6 are the deepest listed

// The best session of the card (volume serial `serial`, in the reader at
// card_root) among the candidate card folders (absolute paths, as the offload
// history recorded them): the first completed one, else the first with
// journal lines, else the first with an empty journal. Candidates that do not
// lie strictly inside dest_root are passed over. None when dest_root is
// refused by dest::check_root or nothing qualifies. Reads the destination and
// the card, so it can block on either.
std::optional<FoundSession> find_session_in(const std::filesystem::path& dest_root,
                                            const std::vector<std::filesystem::path>& candidates,
                                            std::uint64_t serial, const std::filesystem::path& card_root);

// The same choice over a depth-first search of the whole destination: hidden
// folders are skipped, folders holding a "_verification" folder are examined
// but never entered, at most 40,000 folders are examined and none deeper than
// seven levels below the root. Links are neither examined nor followed.
// max_folders is lowered only by tests.
std::optional<FoundSession> find_session_on(const std::filesystem::path& dest_root, std::uint64_t serial,
                                            const std::filesystem::path& card_root,
                                            std::size_t max_folders = kMaxSearchedFolders);

// The naming of the card folder at card_folder: from its ".session" when that
// names a camera, a card and a valid date (and any layout line parses),
// otherwise from the shape of its path below dest_root ([client/]date[_project]
// /camera level/card, a number the folder choice appended to the card name
// taken off). None when neither gives one.
std::optional<Layout> session_from_folder(const std::filesystem::path& dest_root,
                                          const std::filesystem::path& card_folder);

}  // namespace offload_core::card
