// Restarting the program into a newly installed build. Only the shell can
// start itself again, so it registers how once at start-up; tests register
// stand-ins; without one (velk-dispatch) there is no restart.
#pragma once

#include <filesystem>
#include <functional>

#include "common/result.h"

namespace torvel_offload {

// Replaces the running process with `program`, started as this one was.
// Returns only when that failed, with the system's text.
using RelaunchHook = std::function<velk::Status(const std::filesystem::path& program)>;

// Set once at start-up by the shell (tests may set and reset it).
void set_relaunch_hook(RelaunchHook hook);

// Restarts into `program` unless an offload is registered: a restart would
// cut the copy off, so the operator is told to quit and open Velk again
// later instead. Fails when no restart is possible or it failed.
velk::Status relaunch_program(const std::filesystem::path& program);

}  // namespace torvel_offload
