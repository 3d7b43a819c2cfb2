// Runs the command-line dispatcher (velk-dispatch) as its own process, the
// way a reviewer drives the program without a window, with its data folder
// in the test's scratch folder.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velk::test {

struct DispatchOutput {
  int exit_status = -1;
  std::string out;  // one reply line per command
  std::string err;  // the events
  // The first reply: its JSON, or the text after "error: " as a JSON string.
  nlohmann::json reply() const;
};

class DispatchProcess {
 public:
  // The data folder (history, card log, camera registry) goes under `data`.
  explicit DispatchProcess(std::filesystem::path data);

  // Runs one command and waits for it.
  DispatchOutput run(const std::string& command, const nlohmann::json& args) const;

  // Starts one command with its standard output to `out_file` and its
  // standard error to `err_fd`; returns the process id.
  pid_t start(const std::string& command, const nlohmann::json& args, const std::filesystem::path& out_file,
              int err_fd) const;

  // Waits for a started process; its exit status.
  static int wait(pid_t pid);

 private:
  std::filesystem::path data_;
  std::vector<std::string> environment_;
};

// The run_offload arguments for a card and its destinations (a fixed token,
// client, project, date, camera and card name; the preset layout).
nlohmann::json offload_args(const std::filesystem::path& card, const std::vector<std::filesystem::path>& destinations,
                            const std::string& token = "card-1");

// The card folder the preset layout gives offload_args, below a destination.
std::filesystem::path offload_card_folder(const std::filesystem::path& destination, const std::string& card = "A001");

}  // namespace velk::test
