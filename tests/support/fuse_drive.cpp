/*
 * Starts a separate server process that mounts a test drive, and steers it with one-line text
 * commands over a pair of pipes. The constructor spawns the process and waits for its first line;
 * anything but "ready" becomes the text why_not() returns. After that each command goes through
 * ask(), which writes one line and blocks for one line of reply. Ending works by closing the
 * command pipe, which the server takes as its order to stop, so the pipe has to close before the
 * process is waited for.
 */
#include "support/fuse_drive.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

extern char** environ;

namespace velk::test {

namespace {

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads a byte at a time so that nothing past the newline is taken from the pipe and lost to the
// next call. If the pipe ends first, a partial line is returned as it stands, and an error text
// only when nothing came.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1) {
    if (c == '\n') return line;
    line += c;
  }
  return line.empty() ? "error: the drive's server ended" : line;
}

}  // namespace

FuseDrive::FuseDrive(std::filesystem::path backing, std::filesystem::path mount_point, const std::string& type,
                     const std::string& source)
    : backing_(std::move(backing)), mount_point_(std::move(mount_point)) {
  // With the process id this keeps default names apart, as in velk-drive-4242-0 and then
  // velk-drive-4242-1. It moves on only when no source was given.
  static std::atomic<int> counter{0};
  std::error_code ec;
  std::filesystem::create_directories(backing_, ec);
  std::filesystem::create_directories(mount_point_, ec);
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    why_not_ = "no /dev/fuse to serve a test drive with";
    return;
  }
  const std::string name =
      source.empty() ? "velk-drive-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) : source;

  int in[2], out[2];
  // Close-on-exec keeps this program's ends out of the server. If the server inherited the write
  // end of its own command pipe, it would never see the end of its commands. The copies made by
  // dup2 below do not carry the flag.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    why_not_ = "no pipes for the test drive's server";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const std::string program = VELK_FUSE_DRIVE;
  std::vector<std::string> argv_text = {program, backing_.string(), mount_point_.string(), type, name};
  std::vector<char*> argv;
  // These pointers lead into argv_text, so that vector must be complete before this loop and stay
  // alive until the spawn.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = ::posix_spawn(&server_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  to_server_ = in[1];
  from_server_ = out[0];
  if (rc != 0) {
    server_ = -1;
    why_not_ = "the test drive's server could not be started";
    return;
  }
  // The server's output end was closed here above, so a server that dies early ends this read
  // instead of leaving it blocked.
  const std::string first = read_line(from_server_);
  if (first != "ready") why_not_ = first;
}

FuseDrive FuseDrive::silent(const std::filesystem::path& backing, const std::filesystem::path& mount_point,
                            const std::string& type) {
  FuseDrive drive(backing, mount_point, type);
  if (drive.why_not_.empty()) drive.hang("any", "*");
  return drive;
}

// Clearing the source's process id and pipes leaves them with one owner, so destroying the source
// neither closes them nor waits for the server.
FuseDrive::FuseDrive(FuseDrive&& other) noexcept
    : backing_(std::move(other.backing_)),
      mount_point_(std::move(other.mount_point_)),
      why_not_(std::move(other.why_not_)),
      server_(other.server_),
      to_server_(other.to_server_),
      from_server_(other.from_server_) {
  other.server_ = -1;
  other.to_server_ = -1;
  other.from_server_ = -1;
}

// Replies are matched to commands by order alone and nothing is locked, so only one thread at a
// time may use a drive.
std::string FuseDrive::ask(const std::string& command) {
  if (to_server_ < 0 || !write_all(to_server_, command + "\n")) return "error: no drive";
  return read_line(from_server_);
}

void FuseDrive::hang(const std::string& op, const std::string& path) { ask("hang " + op + " " + path); }

int FuseDrive::waiting() {
  const std::string n = ask("waiting");
  try {
    return std::stoi(n);
  } catch (...) {
    // A reply that is no number, such as an error text, counts as -1, so wait_until_held() keeps
    // polling until its limit.
    return -1;
  }
}

bool FuseDrive::wait_until_held(int n, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (waiting() < n) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void FuseDrive::release() { ask("release"); }

void FuseDrive::fail() { ask("fail"); }

void FuseDrive::stop() {
  // The end of its commands makes the server fail every held call, detach
  // the mount and end.
  if (to_server_ >= 0) ::close(to_server_);
  to_server_ = -1;
  if (server_ > 0) {
    int status = 0;
    if (::waitpid(server_, &status, 0) < 0) ::kill(server_, SIGKILL);
  }
  server_ = -1;
  if (from_server_ >= 0) ::close(from_server_);
  from_server_ = -1;
}

FuseDrive::~FuseDrive() {
  if (mount_point_.empty()) return;
  stop();
  ::umount2(mount_point_.c_str(), MNT_DETACH);
  std::error_code ec;
  // Removes only an empty folder; the error code keeps a failure from throwing out of the
  // destructor.
  std::filesystem::remove(mount_point_, ec);
}

}  // namespace velk::test
