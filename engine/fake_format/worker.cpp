#include "engine/fake_format/worker.h"

#include <sys/stat.h>

#include <charconv>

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

std::optional<velk::Result<WorkerRequest>> parse_worker_request(
    const std::vector<std::string>& args, const std::function<bool(const std::string&)>& is_block_device) {
  for (FlipMode mode : {FlipMode::Wrap, FlipMode::WrapNotBackedUp, FlipMode::Unwrap}) {
    const std::string name = worker_switch(mode);
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i] != name) continue;
      if (i + 1 == args.size()) return std::nullopt;
      WorkerRequest request;
      request.mode = mode;
      request.device = args[i + 1];
      if (!is_partition_device_text(request.device) || !is_block_device(request.device)) {
        return velk::Result<WorkerRequest>(Error::invalid_input("refusing: not a raw disk device"));
      }
      const std::string size = i + 2 < args.size() ? args[i + 2] : std::string();
      auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), request.expected_size);
      if (size.empty() || ec != std::errc() || end != size.data() + size.size() || request.expected_size == 0) {
        return velk::Result<WorkerRequest>(
            Error::invalid_input("refusing: the size of the card to change was not given"));
      }
      return velk::Result<WorkerRequest>(std::move(request));
    }
  }
  return std::nullopt;
}

std::optional<velk::Status> run_privileged_worker_if_requested(const std::vector<std::string>& args) {
  auto request = parse_worker_request(args, is_block_device_node);
  if (!request) return std::nullopt;
  if (!*request) return velk::Status(request->error());
  const WorkerRequest& r = request->value();
  return flip_raw_device(r.device, r.mode, CardPartitionCheck(r.expected_size));
}

}  // namespace offload_core::fake_format
