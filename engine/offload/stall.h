// The stall limit and the sentence that names a drive that stopped responding.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace offload_core::offload {

// The stall limit in whole seconds (60); the run quotes it in its warning.
std::uint64_t stall_limit_secs();

// A limit in whole seconds, never less than 1.
std::uint64_t whole_stall_secs(std::chrono::nanoseconds limit);

// "stopped responding: nothing moved for {secs} seconds while {doing}", where
// doing is "writing", "finishing the copy" or "reading the copy back".
std::string stall_text(std::uint64_t secs, std::string_view doing);

// True for a destination failure text that means its drive stopped responding.
bool is_stall_text(std::string_view text);

}  // namespace offload_core::offload
