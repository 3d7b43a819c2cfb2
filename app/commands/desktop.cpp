/*
 * Holds the process's one registered desktop behind a mutex, so that it can be set and fetched
 * from different threads.
 */
#include "app/commands/desktop.h"

#include <mutex>

#include "common/no_destructor.h"

namespace torvel_offload {
namespace {

struct Registered {
  std::mutex mutex;
  std::shared_ptr<Desktop> desktop;
};

Registered& registered() {
  static velk::NoDestructor<Registered> r;
  return *r;
}

}  // namespace

void set_desktop(std::shared_ptr<Desktop> desktop) {
  std::lock_guard lock(registered().mutex);
  registered().desktop = std::move(desktop);
}

// The caller gets its own reference, which keeps the desktop alive if set_desktop replaces it.
std::shared_ptr<Desktop> desktop() {
  std::lock_guard lock(registered().mutex);
  return registered().desktop;
}

}  // namespace torvel_offload
