/*
 * Rounds stall limits to whole seconds, and writes and recognises the stall text, whose opening
 * words must stay identical in both functions.
 */
#include "engine/offload/stall.h"

#include "engine/offload/copy_options.h"

namespace offload_core::offload {

std::uint64_t stall_limit_secs() { return whole_stall_secs(CopyOptions{}.stall_limit); }

std::uint64_t whole_stall_secs(std::chrono::nanoseconds limit) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  // The cast truncates: 1.9 s gives 1, while 0.5 s gives 0 and is raised to 1.
  return secs < 1 ? 1 : static_cast<std::uint64_t>(secs);
}

std::string stall_text(std::uint64_t secs, std::string_view doing) {
  return "stopped responding: nothing moved for " + std::to_string(secs) + " seconds while " + std::string(doing);
}

bool is_stall_text(std::string_view text) { return text.starts_with("stopped responding"); }

}  // namespace offload_core::offload
