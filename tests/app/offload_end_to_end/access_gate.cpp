/*
 * Pauses file accesses on Linux until a test's hook has run, using fanotify permission events.
 * Setting up a gate marks a file or a mount, then starts a thread that receives each held access,
 * passes its path and a running number to the hook, and lets it go on. Destroying the gate wakes
 * that thread through a pipe, waits for it and closes the descriptors.
 */
#include "access_gate.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace velk::test {
namespace fs = std::filesystem;

struct AccessGate::State {
  int fan_fd = -1;
  int wake[2] = {-1, -1};
  Hook hook;
  std::thread thread;
  int count = 0;

  void serve() {
    // The buffer is read as event structures, so it needs their alignment.
    alignas(fanotify_event_metadata) char buffer[4096];
    for (;;) {
      pollfd fds[2] = {{fan_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // A wake-up is looked at before any event, so shutdown is not delayed by a stream of
      // accesses.
      if (fds[1].revents) return;
      const ssize_t n = ::read(fan_fd, buffer, sizeof buffer);
      if (n <= 0) continue;
      auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
      for (ssize_t left = n; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
        // A negative descriptor marks an event without a file, such as a queue overflow, and needs
        // no answer.
        if (event->fd < 0) continue;
        char target[4096];
        const std::string link = "/proc/self/fd/" + std::to_string(event->fd);
        const ssize_t len = ::readlink(link.c_str(), target, sizeof target - 1);
        // The accessing thread stays blocked while the hook runs. A hook must not make a watched
        // access itself, because it would wait for the very thread it runs on.
        if (hook && len > 0) hook(fs::path(std::string(target, static_cast<std::size_t>(len))), count++);
        fanotify_response response{event->fd, FAN_ALLOW};
        (void)!::write(fan_fd, &response, sizeof response);
        ::close(event->fd);
      }
    }
  }
};

// Returns null with the reason in why on failure, closing what was opened so far. The error text
// is built before the close, which could change errno.
std::unique_ptr<AccessGate> AccessGate::watch(const fs::path& path, unsigned mark_flags, unsigned long long mask,
                                              Hook hook, std::string* why) {
  auto state = std::make_shared<State>();
  state->fan_fd = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
  if (state->fan_fd < 0) {
    *why = std::string("fanotify is not available here: ") + std::strerror(errno);
    return nullptr;
  }
  if (::fanotify_mark(state->fan_fd, FAN_MARK_ADD | mark_flags, mask, AT_FDCWD, path.c_str()) != 0) {
    *why = std::string("fanotify permission events are not available here: ") + std::strerror(errno);
    ::close(state->fan_fd);
    return nullptr;
  }
  if (::pipe2(state->wake, O_CLOEXEC) != 0) {
    *why = "no pipe";
    ::close(state->fan_fd);
    return nullptr;
  }
  state->hook = std::move(hook);
  // The thread holds a plain pointer to the state, which stays valid because the gate's destructor
  // joins the thread first.
  state->thread = std::thread([raw = state.get()] { raw->serve(); });
  return std::unique_ptr<AccessGate>(new AccessGate(std::move(state)));
}

std::unique_ptr<AccessGate> AccessGate::on_reads(const fs::path& file, Hook hook, std::string* why) {
  return watch(file, 0, FAN_ACCESS_PERM, std::move(hook), why);
}

std::unique_ptr<AccessGate> AccessGate::on_opens(const fs::path& mount_point, Hook hook, std::string* why) {
  // A mount mark reports opens anywhere on that mount, not only of the given path.
  return watch(mount_point, FAN_MARK_MOUNT, FAN_OPEN_PERM, std::move(hook), why);
}

AccessGate::~AccessGate() {
  (void)!::write(state_->wake[1], "x", 1);
  // The thread uses the descriptors until it ends, so it is joined before they are closed.
  state_->thread.join();
  // Closing the group lets every access still held go on.
  ::close(state_->fan_fd);
  ::close(state_->wake[0]);
  ::close(state_->wake[1]);
}

}  // namespace velk::test
