// Who a card folder on a destination belongs to: the identity files in its
// "_verification" folder (".card-id", ".session", ".complete") and the test
// that its journal still describes the card in the reader. A later run and
// the earlier-session search use them to tell an earlier copy of the same
// card from a stranger's folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "engine/card/layout_record.h"

namespace offload_core::card {

inline constexpr std::string_view kProofFolderName = "_verification";
inline constexpr std::string_view kCardIdFileName = ".card-id";
inline constexpr std::string_view kSessionFileName = ".session";
inline constexpr std::string_view kCompleteFileName = ".complete";
// The whole content of ".complete".
inline constexpr std::string_view kCompleteText = "complete\n";

// The card folder's "_verification" folder.
std::filesystem::path proof_folder(const std::filesystem::path& card_folder);

// The ".session" text: eight "key=value" lines (client, project, date,
// camera, card, label, layout pattern, contents word), each ending in LF.
std::string session_record(const Layout& layout);

// The serial recorded in the folder's ".card-id" (decimal, white space
// around it and one leading "+" allowed); none when missing or malformed.
std::optional<std::uint64_t> read_card_id(const std::filesystem::path& card_folder);

// The contents word recorded in the folder's ".session" (lower case);
// "full" when there is none.
std::string recorded_contents(const std::filesystem::path& card_folder);

// True when the folder's journal still describes the card at card_root:
// strictly more than half of its entries match the card's files, or the
// journal is empty or unreadable. Reads the card, so it can block on it.
bool card_matches_journal(const std::filesystem::path& card_root, const std::filesystem::path& card_folder);

// True when the folder's "_verification" holds ".complete".
bool has_complete_marker(const std::filesystem::path& card_folder);

// Writes ".card-id" and ".session" into a proof folder (each through a
// temporary name). The run ignores the result: the identity is a courtesy
// to later runs, never a condition of a copy.
velk::Status write_identity_files(const std::filesystem::path& proof_dir, std::uint64_t serial, const Layout& layout);

}  // namespace offload_core::card
