// Ending the program after its window closed: every run has been asked to
// stop; give the runs time to remove their partial copies, then quit.
#pragma once

#include <chrono>
#include <functional>

namespace velk::shell {

// How long closing the window waits for stopped runs at most.
inline constexpr std::chrono::milliseconds kShutdownGrace{10000};

// Polls the run registry on the main loop and calls quit once no run is
// registered or the grace time has passed. Main thread only.
void quit_when_runs_end(std::function<void()> quit, std::chrono::milliseconds grace = kShutdownGrace);

}  // namespace velk::shell
