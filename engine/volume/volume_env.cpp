#include "engine/volume/volume_env.h"

#include "common/no_destructor.h"
#include "platform/net/host_addresses.h"

namespace offload_core::volume {

const VolumeEnv& VolumeEnv::live() {
  static velk::NoDestructor<VolumeEnv> env([] {
    VolumeEnv e;
    e.resolve_host = [](std::string_view host) { return velk::platform::numeric_host_addresses(host); };
    return e;
  }());
  return *env;
}

}  // namespace offload_core::volume
