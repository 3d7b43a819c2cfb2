/*
 * Turns a command line into at most one flip of a partition. The list is parsed into a request,
 * whose device and size are tested, and only a request that passes reaches flip_raw_device,
 * together with a CardPartitionCheck built from its size. Outcomes travel as an optional: none
 * lets the program start normally, an error inside it is a refusal, and otherwise it holds the
 * request or the flip's status.
 */
#include "engine/fake_format/worker.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "engine/fake_format/flip.h"
#include "engine/fake_format/worker_device_check.h"

namespace offload_core::fake_format {

using velk::Error;

const char* worker_switch(FlipMode mode) {
  switch (mode) {
    case FlipMode::Wrap:
      return kWrapSwitch;
    case FlipMode::WrapNotBackedUp:
      return kWrapNotBackedUpSwitch;
    case FlipMode::Unwrap:
      break;
  }
  return kUnwrapSwitch;
}

bool is_partition_device_text(const std::string& text) {
  // rfind with position 0 tests only the prefix. What follows must be one plain name: "/dev/sdb1"
  // leaves "sdb1" and passes, while "/dev/", "/dev/.." and "/dev/mapper/x" fail.
  if (text.rfind("/dev/", 0) != 0) return false;
  const std::string name = text.substr(5);
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::optional<velk::Result<WorkerRequest>> parse_worker_request(const std::vector<std::string>& args) {
  return parse_worker_request(args, [](const std::string&) { return true; });
}

bool is_block_device_node(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

namespace {

// The flip mode a switch names, when the argument is one.
std::optional<FlipMode> mode_of_switch(const std::string& arg) {
  for (FlipMode mode : {FlipMode::Wrap, FlipMode::WrapNotBackedUp, FlipMode::Unwrap})
    if (arg == worker_switch(mode)) return mode;
  return std::nullopt;
}

// A switch, or a switch with a value joined by "=": either way the program
// was asked for the worker, never for its window.
bool asks_for_worker(const std::string& arg) {
  for (FlipMode mode : {FlipMode::Wrap, FlipMode::WrapNotBackedUp, FlipMode::Unwrap}) {
    const std::string name = worker_switch(mode);
    if (arg == name || arg.rfind(name + "=", 0) == 0) return true;
  }
  return false;
}

velk::Result<WorkerRequest> refused(std::string sentence) { return Error::invalid_input(std::move(sentence)); }

}  // namespace

std::optional<velk::Result<WorkerRequest>> parse_worker_request(
    const std::vector<std::string>& args, const std::function<bool(const std::string&)>& is_block_device) {
  // The program path is skipped, and an empty list has nothing to skip. Past this line there are
  // at least two arguments, which the begin() + 1 below relies on.
  if (std::none_of(args.begin() + (args.empty() ? 0 : 1), args.end(), asks_for_worker)) return std::nullopt;
  // Exactly: program, one switch, device, size. Anything else was not sent
  // by this program, and is refused before anything is looked at.
  const std::optional<FlipMode> mode = args.size() >= 2 ? mode_of_switch(args[1]) : std::nullopt;
  // A switch standing in the device's or the size's place counts too, so "--wrap-device
  // --unwrap-device 512" is refused for holding two.
  const bool one_switch = std::count_if(args.begin() + 1, args.end(), asks_for_worker) == 1;
  if (!mode || !one_switch || args.size() > 4) return refused(std::string(kMalformedWorkerRequest));
  if (args.size() < 3) return refused(std::string(kMalformedWorkerRequest));
  WorkerRequest request;
  request.mode = *mode;
  request.device = args[2];
  if (!is_partition_device_text(request.device) || !is_block_device(request.device))
    return refused("refusing: not a raw disk device");
  const std::string size = args.size() == 4 ? args[3] : std::string();
  // For an unsigned number from_chars takes digits only and stops at the first other character:
  // "4096k" leaves end before the "k" and is refused, as are "+4096", "0" and a number too big for
  // 64 bits.
  auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), request.expected_size);
  if (size.empty() || ec != std::errc() || end != size.data() + size.size() || request.expected_size == 0)
    return refused("refusing: the size of the card to change was not given");
  return velk::Result<WorkerRequest>(std::move(request));
}

std::optional<velk::Status> run_privileged_worker_if_requested(const std::vector<std::string>& args) {
  return run_privileged_worker_if_requested(args, std::getenv("PKEXEC_UID") != nullptr);
}

std::optional<velk::Status> run_privileged_worker_if_requested(const std::vector<std::string>& args,
                                                               bool started_by_pkexec) {
  auto request = parse_worker_request(args, is_block_device_node);
  if (!request) {
    // The administrator prompt runs this program only as the worker.
    if (started_by_pkexec) return velk::Status(Error::invalid_input(std::string(kNoWindowAsAdministrator)));
    return std::nullopt;
  }
  if (!*request) return velk::Status(request->error());
  const WorkerRequest& r = request->value();
  // The test while parsing looked at the name alone, which may stand for another device by now, so
  // the size goes along to be compared with the device as opened.
  return flip_raw_device(r.device, r.mode, CardPartitionCheck(r.expected_size));
}

}  // namespace offload_core::fake_format
