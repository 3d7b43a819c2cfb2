// The quick question whether a card holds any footage at all.
#pragma once

#include <cstdint>
#include <filesystem>

namespace offload_core::clips {

enum class CardMedia : std::uint8_t {
  None = 0,       // the walk ended without a media file
  Found = 1,      // at least one media file
  Undecided = 2,  // the card root cannot be read, or the entry limit came first
};

// Walks the card depth first (links not followed, names beginning with "."
// passed over, unreadable sub-folders skipped) and stops at the first file
// whose name is of a media kind. Every entry read counts towards the limit,
// so with a limit of 20000 the 20001st entry gives Undecided. Blocks on the card.
CardMedia card_has_media(const std::filesystem::path& card_root, std::uint64_t entry_limit);

}  // namespace offload_core::clips
