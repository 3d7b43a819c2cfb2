/*
 * Supplies the shared live environment, which keeps the default root paths and fills in the three
 * lookups that VolumeEnv leaves unset.
 */
#include "engine/volume/volume_env.h"

#include "common/no_destructor.h"
#include "platform/desktop/host_name.h"
#include "platform/net/host_addresses.h"
#include "platform/net/own_addresses.h"

namespace offload_core::volume {

const VolumeEnv& VolumeEnv::live() {
  // The lambda runs once, on the first call; later calls return the same object.
  static velk::NoDestructor<VolumeEnv> env([] {
    VolumeEnv e;
    e.resolve_host = [](std::string_view host) { return velk::platform::numeric_host_addresses(host); };
    e.own_addresses = [] { return velk::platform::own_interface_addresses(); };
    e.own_host_name = [] { return velk::platform::host_name(); };
    return e;
  }());
  return *env;
}

}  // namespace offload_core::volume
