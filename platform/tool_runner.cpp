/*
 * Starts child processes with posix_spawnp, in two ways. run() collects both output streams
 * through pipes until they end or the deadline passes, then waits for the child and records how it
 * ended. start() sends the streams to /dev/null and leaves the waiting to a detached thread. Both
 * turn a spawn error code into a message that names the tool.
 */
#include "platform/tool_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "common/no_destructor.h"

extern char** environ;

namespace velk::platform {
namespace {

// The pointers lead into argv's own strings, so argv must outlive the result and stay unchanged.
// The null entry marks the end for posix_spawnp.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

Error start_failure(const std::string& tool, int rc) {
  Error e = Error::from_errno(rc);
  e.message = "could not start " + tool + ": " + e.message;
  return e;
}

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

class SystemToolRunner final : public ToolRunner {
 public:
  Result<ToolOutput> run(const std::vector<std::string>& argv,
                         std::chrono::milliseconds time_limit) override {
    if (argv.empty()) return Error::invalid_input("no tool given");
    int out_pipe[2], err_pipe[2];
    // O_CLOEXEC keeps the original pipe ends out of the started tool. The copies dup2 makes at 1
    // and 2 do not carry the flag, so those stay open.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return Error::last_os_error();
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
      Error e = Error::last_os_error();
      ::close(out_pipe[0]);
      ::close(out_pipe[1]);
      return e;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

    std::vector<char*> args = c_argv(argv);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    // The write ends are closed here right after the spawn. While the parent held one, its reader
    // would never see end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
      ::close(out_pipe[0]);
      ::close(err_pipe[0]);
      return start_failure(argv[0], rc);
    }

    ToolOutput result;
    const auto deadline = std::chrono::steady_clock::now() + time_limit;
    // Both pipes are watched together, because a tool blocked on a full stderr pipe would stall if
    // only stdout were being drained.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_count = 2;
    char buf[65536];
    while (open_count > 0) {
      // Recomputed each round, so output does not extend the limit: with 250 ms allowed and data
      // after 100 ms, the next poll waits at most 150 ms.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        // Output gathered so far stays in the result, and the killed child is still reaped below.
        result.timed_out = true;
        ::kill(pid, SIGKILL);
        break;
      }
      int n = ::poll(fds, 2, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        // A hung-up pipe may still hold data, so only a read of 0 or a real error closes it. EINTR
        // leaves it for the next round.
        ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
        if (got > 0) {
          (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
          ::close(fds[i].fd);
          // poll ignores negative descriptors, and the cleanup after the loop skips them too.
          fds[i].fd = -1;
          --open_count;
        }
      }
    }
    for (auto& f : fds)
      if (f.fd >= 0) ::close(f.fd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
      result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      result.signal = WTERMSIG(status);
    }
    return result;
  }

  Status start(const std::vector<std::string>& argv) override {
    if (argv.empty()) return Error::invalid_input("no tool given");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args = c_argv(argv);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return start_failure(argv[0], rc);
    try {
      std::thread(reap, pid).detach();
    } catch (const std::system_error&) {
      // No thread to spare: the child stays a zombie until the program ends,
      // which costs a process-table entry and nothing else.
    }
    return {};
  }
};

}  // namespace

Status ToolRunner::start(const std::vector<std::string>& argv) {
  // Only a failure of run() itself is passed on. A nonzero exit code or a timeout still counts as
  // started, and the output is dropped.
  Result<ToolOutput> done = run(argv, std::chrono::seconds(30));
  if (!done.ok()) return done.error();
  return {};
}

std::shared_ptr<ToolRunner> system_tool_runner() {
  static NoDestructor<std::shared_ptr<ToolRunner>> runner(std::make_shared<SystemToolRunner>());
  return *runner;
}

}  // namespace velk::platform
