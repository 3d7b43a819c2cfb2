/*
 * Splits a system clock time into seconds and nanoseconds and sets it as both file times.
 */
#include "engine/copy/modified_time.h"

namespace offload_core::copy {

void set_modified_time(const std::filesystem::path& path, std::chrono::system_clock::time_point when,
                       velk::platform::FileIo& io) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<microseconds>(when.time_since_epoch());
  if (since_epoch.count() < 0) return;
  velk::UnixTime t;
  t.secs = since_epoch.count() / 1'000'000;
  // For example, 1,500,000 microseconds give 1 second and 500,000,000 nanoseconds; the sign check
  // above keeps this remainder from being negative.
  t.nanos = static_cast<std::uint32_t>(since_epoch.count() % 1'000'000) * 1000u;
  (void)io.set_times(path, t, t);
}

}  // namespace offload_core::copy
