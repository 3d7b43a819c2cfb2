// "offload-log.txt": the plain-text account of one card on one destination.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "engine/card/layout_record.h"
#include "engine/clips/clip_plan.h"
#include "engine/records/records.h"

namespace offload_core::card {

using records::FileReport;

inline constexpr std::string_view kTransferLogFileName = "offload-log.txt";

// The verdict sentence of a card's safety value (0 red, 1 amber, 2 green).
std::string_view verdict_sentence(std::uint8_t safety);

// The log's full text for the destination at dest_index; plan is null for a
// full-card copy.
std::string transfer_log_text(const Layout& layout, const std::filesystem::path& card_folder,
                              const std::vector<FileReport>& files, std::size_t dest_index, std::uint8_t safety,
                              const clips::ClipPlan* plan, const std::vector<std::string>& warnings);

// Writes transfer_log_text to path through a temporary name, flushed and
// renamed into place, as it is made (never held whole); the first I/O error is returned and an earlier log at
// the path is left whole.
velk::Status write_log(const std::filesystem::path& path, const Layout& layout,
                       const std::filesystem::path& card_folder, const std::vector<FileReport>& files,
                       std::size_t dest_index, std::uint8_t safety, const clips::ClipPlan* plan,
                       const std::vector<std::string>& warnings);

}  // namespace offload_core::card
