// The folder inside a finished card folder that holds the card's footage, so
// the operator can be pointed straight at the clips.
#pragma once

#include <filesystem>

namespace offload_core::card {

// The folder below card_folder (down to ten levels, depth first, hidden
// names, "_verification" and partial copies left out, links not followed)
// with the most bytes of files directly in it, the later one on a tie. When
// that folder's siblings each hold at least a fifth of its bytes and their
// parent holds no files itself, the footage is split over them (one folder
// per reel) and the parent is the answer. The card folder itself when no
// folder holds any bytes. Never fails; reads the destination.
std::filesystem::path footage_folder(const std::filesystem::path& card_folder);

}  // namespace offload_core::card
