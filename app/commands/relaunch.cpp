#include "app/commands/relaunch.h"

#include <mutex>

#include "app/commands/run_registries.h"
#include "common/no_destructor.h"

namespace torvel_offload {
namespace {

struct Registered {
  std::mutex mutex;
  RelaunchHook hook;
};

Registered& registered() {
  static velk::NoDestructor<Registered> r;
  return *r;
}

}  // namespace

void set_relaunch_hook(RelaunchHook hook) {
  std::lock_guard lock(registered().mutex);
  registered().hook = std::move(hook);
}

velk::Status relaunch_program(const std::filesystem::path& program) {
  RelaunchHook hook;
  {
    std::lock_guard lock(registered().mutex);
    hook = registered().hook;
  }
  if (!hook) return velk::Error::other("this Velk cannot restart itself; quit it and open it again");
  // Checked here, not only when the update was asked for: an offload may
  // have started while the update downloaded.
  if (registered_runs() > 0) {
    return velk::Error::invalid_input(
        "Velk is copying right now, so it was not restarted; quit it and open it again once the offload has "
        "finished");
  }
  return hook(program);
}

}  // namespace torvel_offload
