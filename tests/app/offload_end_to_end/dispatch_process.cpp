/*
 * Launches the dispatcher as a child process with a private environment and turns its output into
 * something a test can check. The constructor fixes the environment once, and start() forks with
 * it. run() adds the wait and reads the captured files back, while a caller that needs the process
 * still running pairs start() with wait() itself.
 */
#include "dispatch_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/scratch.h"

extern char** environ;

namespace velk::test {
namespace fs = std::filesystem;

nlohmann::json DispatchOutput::reply() const {
  const std::string line = out.substr(0, out.find('\n'));
  // The prefix is 7 characters long, so "error: no card" becomes the JSON string "no card".
  if (line.rfind("error: ", 0) == 0) return line.substr(7);
  // With exceptions off, malformed or empty output gives a discarded value, which fails a test's
  // is_object() check instead of throwing.
  return nlohmann::json::parse(line, nullptr, false);
}

DispatchProcess::DispatchProcess(fs::path data) : data_(std::move(data)) {
  // Inherited values of the two variables are dropped, since a duplicate could win over the entry
  // appended below.
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("LOCALAPPDATA=", 0) != 0 && entry.rfind("TORVEL_OFFLOAD_REGISTRY=", 0) != 0)
      environment_.push_back(entry);
  }
  environment_.push_back("LOCALAPPDATA=" + (data_ / "appdata").string());
  environment_.push_back("TORVEL_OFFLOAD_REGISTRY=" + (data_ / "registry.tsv").string());
}

pid_t DispatchProcess::start(const std::string& command, const nlohmann::json& args, const fs::path& out_file,
                             int err_fd) const {
  // Everything the child needs is made before the fork: only exec follows it.
  const std::string program = VELK_DISPATCH;
  const std::string arg_text = args.dump();
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(command.c_str()),
                             const_cast<char*>(arg_text.c_str()), nullptr};
  std::vector<char*> envp;
  for (const auto& e : environment_) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // Close-on-exec keeps this descriptor out of the new program; the copies dup2 makes do not carry
  // the flag.
  const int out_fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_fd, STDOUT_FILENO);
    ::dup2(err_fd, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_fd);
  return pid;
}

int DispatchProcess::wait(pid_t pid) {
  int status = 0;
  // A signal can interrupt the wait, so only other errors end it.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

DispatchOutput DispatchProcess::run(const std::string& command, const nlohmann::json& args) const {
  // Shared by all instances, so successive runs write dispatch-0, dispatch-1 and so on without
  // overwriting earlier output.
  static int calls = 0;
  const std::string stem = "dispatch-" + std::to_string(calls++);
  const fs::path out_file = data_ / (stem + ".out");
  const fs::path err_file = data_ / (stem + ".err");
  const int err_fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  DispatchOutput output;
  output.exit_status = wait(start(command, args, out_file, err_fd));
  ::close(err_fd);
  output.out = read_file(out_file);
  output.err = read_file(err_file);
  return output;
}

nlohmann::json offload_args(const fs::path& card, const std::vector<fs::path>& destinations,
                            const std::string& token) {
  nlohmann::json dests = nlohmann::json::array();
  for (const auto& d : destinations) dests.push_back(d.string());
  return {{"req",
           {{"token", token},
            {"source", card.string()},
            {"client", "Acme"},
            {"project", "Spot"},
            {"date", "2026-12-17"},
            {"camera", "Cam"},
            {"card", "A001"},
            {"destinations", dests}}}};
}

fs::path offload_card_folder(const fs::path& destination, const std::string& card) {
  // Must match the values in offload_args. An empty destination gives the relative path,
  // Acme/2026-12-17_Spot/Cam/A001.
  return destination / "Acme" / "2026-12-17_Spot" / "Cam" / card;
}

}  // namespace velk::test
