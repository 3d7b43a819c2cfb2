// Re-checking a copy on a drive, long after its offload, against the hash
// list written beside it: every file named is read back from the drive again
// and its XXH3-128 compared. Nothing on the drive is changed.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "engine/offload/copy_options.h"

namespace offload_core::reverify {

inline constexpr std::string_view kArchiveCheckStopped = "archive check stopped - nothing was changed";

struct ReverifyReport {
  std::vector<std::string> mismatched;  // names whose file hashed to another value
  std::vector<std::string> unreadable;  // names whose file could not be read to the end, or not safely
  std::uint64_t matched = 0;
  std::uint64_t total = 0;  // entries of the hash list
};

// Called before each file with (its index from 0, total, its name as the
// hash list gives it) and once at the end with (total, total, "").
using ArchiveProgress = std::function<void(std::uint64_t done, std::uint64_t total, const std::string& file)>;

// Reads the hash list at mhl_path (ASC MHL as the offload run writes it) and
// hashes every file it names, uncached, under root (by default the folder two
// levels above the hash list: the card folder above "_verification").
//
// A file counts as unreadable, without being opened, when its hash text is
// not a 128-bit hex number, its name is absolute, has a ".." component or
// leads outside root through a link, or it is not a regular file; it also
// counts as unreadable when reading it fails or its drive moves no data for
// options.stall_limit.
//
// Fails: with the read error when the hash list cannot be read as UTF-8 text;
// when the list is cut short or damaged (no closing "</hashlist>", or an
// entry broken off), before any file is read, so a damaged list never
// answers "all matched"; with kind interrupted and kArchiveCheckStopped when
// `stop` is set before a file or while one is read (noticed within
// options.poll_interval). Blocks on the drive; run it on a blocking thread.
velk::Result<ReverifyReport> verify_against_mhl_progress(const std::filesystem::path& mhl_path,
                                                         const std::optional<std::filesystem::path>& root,
                                                         const ArchiveProgress& progress,
                                                         const std::atomic<bool>& stop,
                                                         const offload::CopyOptions& options = {});

}  // namespace offload_core::reverify
