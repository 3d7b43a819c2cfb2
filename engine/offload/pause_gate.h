// The operator's pause switch for one running offload.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace offload_core::offload {

// A handle to one shared paused flag. Copies share the flag: the command
// layer pauses and resumes, the run and its read-back threads wait at their
// safe points. A stop always wins over a pause.
class PauseGate {
 public:
  PauseGate() : paused_(std::make_shared<std::atomic<bool>>(false)) {}

  void pause() { paused_->store(true, std::memory_order_relaxed); }
  void resume() { paused_->store(false, std::memory_order_relaxed); }
  bool is_paused() const { return paused_->load(std::memory_order_relaxed); }
  // True when both handles share one flag (the same run's gate).
  bool same_gate(const PauseGate& other) const { return paused_ == other.paused_; }

  // When paused and not stopped: reports phase 3, waits (polling both flags
  // every 10 ms) until resumed or stopped, then reports `phase` unless
  // stopped. Otherwise returns at once without reporting.
  void hold(const std::atomic<bool>& stop, const std::function<void(std::uint8_t)>& on_phase,
            std::uint8_t phase) const;

 private:
  std::shared_ptr<std::atomic<bool>> paused_;
};

}  // namespace offload_core::offload
