// Running outside tools (udisksctl, pkexec, lsblk...). Always an argument
// vector, never a shell string. Tests replace the runner with a fake.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

namespace velk::platform {

struct ToolOutput {
  int exit_status = -1;     // the tool's exit code; -1 when it ended by a signal
  int signal = 0;           // the signal that ended it, or 0
  bool timed_out = false;   // killed because it ran past the time limit
  std::string out;          // standard output
  std::string err;          // standard error
  bool succeeded() const { return exit_status == 0 && !timed_out; }
};

class ToolRunner {
 public:
  virtual ~ToolRunner() = default;
  // Runs argv[0] (looked up on PATH when it has no "/") with the arguments.
  // Fails only when the tool cannot be started. Blocks until the tool ends
  // or the time limit passes (then the tool is killed).
  virtual Result<ToolOutput> run(const std::vector<std::string>& argv,
                                 std::chrono::milliseconds time_limit) = 0;

  // Starts argv[0] (looked up on PATH when it has no "/") and returns as soon
  // as it runs, without waiting for it or reading its output; the system
  // runner gives it /dev/null for its standard streams and reaps it on a
  // thread of its own when it ends. Fails only when the tool cannot be
  // started. This default waits for the tool through run(), which is what a
  // scripted runner in a test wants.
  virtual Status start(const std::vector<std::string>& argv);
};

// The real runner (process-wide, never destroyed).
std::shared_ptr<ToolRunner> system_tool_runner();

}  // namespace velk::platform
