// The card offload run: one camera card copied to every destination at once,
// every copy read back from the drive and compared, the journal and proof
// files kept, and the card rated red, amber or green.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/result.h"
#include "engine/card/layout_record.h"
#include "engine/offload/copy_options.h"
#include "engine/offload/pause_gate.h"
#include "engine/records/records.h"
#include "engine/volume/volume_env.h"

namespace offload_core::card {

// The run's records, named as the card module hands them out.
using records::CardProgress;
using records::DestStatus;
using records::FileReport;
using records::Phase;

// What a finished run hands back: per file and per destination, what is verified.
struct CardReport {
  Layout layout;
  std::vector<std::filesystem::path> destinations;  // roots as the caller passed them
  std::vector<FileReport> files;
  std::filesystem::path card_folder;  // relative to every destination root
  std::vector<std::string> warnings;  // in the order they arose
  std::vector<std::uint8_t> statuses;  // DestStatus values, per destination
  std::vector<bool> hung;              // per destination: stopped responding
  std::uint64_t bytes = 0;
  std::uint64_t skipped = 0;   // already verified everywhere they were needed
  std::uint64_t filtered = 0;  // left out by the skip set
  std::uint64_t clip_files = 0;
  std::uint64_t renamed_bundles = 0;
  std::uint64_t left_on_card = 0;
  bool media_only = false;
  std::uint8_t safety = 0;  // 0 red, 1 amber, 2 green
};

// Called on the run's own thread with the run's progress; must not wait for
// the page (the command layer sends it on and returns).
using ProgressCallback = std::function<void(const CardProgress&)>;

// The two sentences of a stopped run (error kind interrupted).
inline constexpr std::string_view kStoppedBetweenFiles =
    "offload stopped - files already verified stay verified; run the same card again to finish the rest";
inline constexpr std::string_view kStoppedInFlight =
    "offload stopped - the in-flight file's partial copies were removed; files already verified stay verified; run "
    "the same card again to finish the rest";
inline constexpr std::string_view kNoUsableDestination =
    "no usable destination - nothing was copied (every destination is offline, unplugged, or too full)";

// What the run works on besides its request. The defaults are the real
// system; tests replace the file operations (to stall or break a drive),
// the stall limit, the volume facts and the card's serial.
struct OffloadRunOptions {
  offload::CopyOptions copy;
  const volume::VolumeEnv* volume_env = nullptr;  // the live system when null
  // The card's volume serial; volume::volume_serial of the card root when unset.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> card_serial;

  const volume::VolumeEnv& volumes() const { return volume_env ? *volume_env : volume::VolumeEnv::live(); }
};

// Offloads the card at card_root to every destination root (in order; the
// order decides every per-destination list of the report). skip holds
// card-relative "/" names to leave out (new files only); it is ignored when
// it would leave nothing. Blocks on the card and the drives for the whole
// copy; run it on a thread of its own.
//
// Fails with kind invalid input for a refused request, interrupted when
// `stop` was set (kStoppedBetweenFiles or kStoppedInFlight), other for
// kNoUsableDestination, and passes the card's own read errors through.
// Files already verified and recorded stay so after any failure.
velk::Result<CardReport> offload_card_inner(const std::filesystem::path& card_root,
                                            const std::vector<std::filesystem::path>& destinations, Layout layout,
                                            const ProgressCallback& progress, const std::atomic<bool>& stop,
                                            const offload::PauseGate& gate, const std::set<std::string>& skip);

velk::Result<CardReport> offload_card_inner(const std::filesystem::path& card_root,
                                            const std::vector<std::filesystem::path>& destinations, Layout layout,
                                            const ProgressCallback& progress, const std::atomic<bool>& stop,
                                            const offload::PauseGate& gate, const std::set<std::string>& skip,
                                            const OffloadRunOptions& options);

}  // namespace offload_core::card
