// The questions the page asks while a card is set up, one command each:
// which camera wrote it (`detect_camera`), what it might be called
// (`suggest_card`), whether a media-only copy is possible
// (`clips_eligibility`), how much of it was copied before (`probe_card_log`),
// where an earlier session of it lies (`find_resumable`), what its listing
// looks like (`card_fingerprint`), what is on it before a wrap without a
// backup (`blackbox_scan`), and the name the operator gives its camera
// (`register_camera`).
#pragma once

#include <cstdint>
#include <filesystem>

#include "app/commands/dispatcher.h"
#include "app/commands/path_answers.h"

namespace torvel_offload {

// What `blackbox_scan` counts on a card: every regular file below the
// folder, names beginning with "." and everything inside such folders left
// out, links not followed, unreadable folders counted as empty.
struct CardTally {
  std::uint64_t clips = 0;  // media files (video, photo, audio)
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};
CardTally tally_card(const std::filesystem::path& card);

// The card inspection commands; those that look at the card wait for it as
// `limits` say.
void add_card_inspection_commands(CommandTable& table, const PathLimits& limits = {});

}  // namespace torvel_offload
