/*
 * Holds the calling thread in a polling loop while the gate is paused.
 */
#include "engine/offload/pause_gate.h"

#include <chrono>
#include <thread>

namespace offload_core::offload {

void PauseGate::hold(const std::atomic<bool>& stop, const std::function<void(std::uint8_t)>& on_phase,
                     std::uint8_t phase) const {
  if (!is_paused() || stop.load()) return;
  // Called on the waiting thread, so a slow callback delays the return.
  on_phase(3);
  while (is_paused() && !stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!stop.load()) on_phase(phase);
}

}  // namespace offload_core::offload
