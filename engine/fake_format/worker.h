// The privileged wrap worker: a second run of this program, started with
// administrator rights, that flips one card partition and exits.
//
// Command line: <program> <switch> <partition device> <size in bytes>, where
// the switch is "--wrap-device", "--wrap-device-nb" or "--unwrap-device" and
// the size is the partition's exact size as the program measured it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "engine/fake_format/boot_sector.h"

namespace offload_core::fake_format {

inline constexpr const char* kWrapSwitch = "--wrap-device";
inline constexpr const char* kWrapNotBackedUpSwitch = "--wrap-device-nb";
inline constexpr const char* kUnwrapSwitch = "--unwrap-device";

// The switch that asks the worker for a flip mode.
const char* worker_switch(FlipMode mode);

struct WorkerRequest {
  FlipMode mode = FlipMode::Wrap;
  std::string device;
  std::uint64_t expected_size = 0;
};

// The refusal of an argument list that asks for the worker but is not
// exactly program, one switch, device and size.
inline constexpr std::string_view kMalformedWorkerRequest =
    "refusing: the worker takes exactly one switch, the card's device and its size - nothing was done";
// The refusal of a start by the administrator prompt that asks for no worker.
inline constexpr std::string_view kNoWindowAsAdministrator =
    "refusing: Velk does not open its window with administrator rights - nothing was done";

// Reads the worker's request from the whole argument list (program path
// first). None when no argument asks for the worker: the program starts
// normally. An argument asks for it when it is a switch, or a switch joined
// to a value by "=", in any position; the list must then be exactly program,
// switch, device, size, and anything else is a refusal (never a normal
// start, which would open the window with the worker's rights).
std::optional<velk::Result<WorkerRequest>> parse_worker_request(const std::vector<std::string>& args);
// The same, also refusing as "not a raw disk device" a device path that
// is_block_device rejects (the worker asks the file system, without
// following links, before anything else is checked).
std::optional<velk::Result<WorkerRequest>> parse_worker_request(
    const std::vector<std::string>& args, const std::function<bool(const std::string&)>& is_block_device);

// True when the path itself (not a link's target) is a block device.
bool is_block_device_node(const std::string& path);

// True for "/dev/" followed by one device name (no further "/"): the only
// form of device the worker accepts on its command line.
bool is_partition_device_text(const std::string& text);

// Called first thing in main(), before any window exists. None: start the
// program normally. Otherwise the worker ran, or the start was refused:
// success means exit 0 printing nothing; a failure means print its sentence
// and a line feed on standard error and exit 1. A start by the
// administrator prompt (PKEXEC_UID set) that asks for no worker is refused.
std::optional<velk::Status> run_privileged_worker_if_requested(const std::vector<std::string>& args);
std::optional<velk::Status> run_privileged_worker_if_requested(const std::vector<std::string>& args,
                                                               bool started_by_pkexec);

}  // namespace offload_core::fake_format
