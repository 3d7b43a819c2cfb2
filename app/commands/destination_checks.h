// Quick questions about destination folders for the page: what drive holds
// each one, how much room is there, is the folder there at all. Every answer
// comes within a fixed time, whatever the drives do: a drive that hangs in a
// file-system call leaves its path "unknown".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/json_args.h"
#include "common/result.h"

namespace torvel_offload {

// The two destination commands reply within this much of being called.
inline constexpr std::chrono::milliseconds kDestinationProbeLimit{1500};
// Their questions are waited for this much less, so that the reply itself
// (its thread, the window's loop) still arrives within the limit.
inline constexpr std::chrono::milliseconds kDestinationReplyAllowance{250};
inline constexpr std::chrono::milliseconds kDestinationProbeWait = kDestinationProbeLimit - kDestinationReplyAllowance;

// The refusal of a destination that is not a full path.
inline constexpr std::string_view kNotAFullPath =
    "This folder path is not a full path, so it would be taken from wherever Velk was started. Choose the folder "
    "again.";

struct DestFacts {
  std::string key;  // independence key; empty when not reachable or not answered
  // The storage counts as a drive of its own (a disk or a network share);
  // memory and storage with no drive to name never do.
  bool separate = false;
  // Why a copy there would not count as a separate drive (memory, storage no
  // drive can be named for, a share this computer serves), naming the path.
  std::optional<std::string> not_separate;
  bool reachable = false;
  std::optional<std::uint64_t> free_bytes;
  std::optional<std::string> cloud;
  std::optional<std::string> problem;  // the destination-root refusal sentence
  bool folder_missing = false;
  bool unknown = false;  // the question was not answered in time
};

// Why a destination path cannot be used, by its text alone: the refusal of
// offload_core::dest::check_root ('..' or '.' in it), or kNotAFullPath for a
// relative path. None when it may be used.
std::optional<std::string> destination_path_problem(const std::string& path);

// The facts of one destination path. Blocks on its drive. A relative path is
// refused (its problem) without asking any drive.
DestFacts destination_facts(const std::string& path);

// "here", "no-folder" or "no-drive" for one destination path. Blocks on its drive.
std::string destination_presence(const std::string& path);

// A path's entry of the `destination_info` reply (DestInfoDto).
Json dest_info_dto(const std::string& path, const DestFacts& facts);

// The `destination_info` reply for the paths, in order, asking `facts` about
// each on its own thread and waiting `limit` at most; a path that did not
// answer is marked unknown. Fails when the questions could not be started.
velk::Result<Json> destination_info(const std::vector<std::string>& paths,
                                    std::chrono::steady_clock::duration limit = kDestinationProbeWait,
                                    const std::function<DestFacts(const std::string&)>& facts = destination_facts);

// The `dest_presence` reply the same way; a path that did not answer is
// "unknown". Throws when the questions could not be started.
Json dest_presence(const std::vector<std::string>& paths,
                   std::chrono::steady_clock::duration limit = kDestinationProbeWait,
                   const std::function<std::string(const std::string&)>& presence = destination_presence);

// Bytes of every regular file beneath the path (symbolic links, devices and
// the like count nothing; unreadable folders count nothing; nothing is
// opened). 0 for a path that is not a folder. Blocks on the drive.
std::uint64_t source_size(const std::string& path);

}  // namespace torvel_offload
