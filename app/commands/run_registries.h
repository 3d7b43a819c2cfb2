// Which offloads are running, by the page's token, so the page can stop,
// pause and resume one card or stop them all, and closing the window can
// stop every run. A cancel for a token that has not registered yet is kept
// for 5 seconds and applies to the run that registers within that time,
// unless a run with that token ended less than 5 seconds before the cancel.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "engine/offload/pause_gate.h"

namespace torvel_offload {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;
using offload_core::offload::PauseGate;

// How long a remembered cancel or a run's end stays young.
inline constexpr std::chrono::milliseconds kCancelMemoryAge{5000};

// The run's cancel flag, filed under the token; already set when a young
// cancel for the token was waiting. Called first in every run.
CancelFlag register_cancel(const std::string& token);

// The run's pause gate, filed under the token. Called right after register_cancel.
PauseGate register_pause(const std::string& token);

// The guard of one run: when it goes, the run's own entries are removed (a
// later run that re-used the token keeps its entries) and the token is
// noted as ended.
class CancelRegistration {
 public:
  CancelRegistration(std::string token, CancelFlag flag, PauseGate gate);
  ~CancelRegistration();
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;

 private:
  std::string token_;
  CancelFlag flag_;
  PauseGate gate_;
};

// Page commands.
void cancel_card(const std::string& token);
void cancel_offload();
bool pause_card(const std::string& token);
bool resume_card(const std::string& token);

// Number of registered runs (for shut-down: wait until they have ended).
std::size_t registered_runs();

// For tests: the clock the cancel memory uses.
using RegistryClock = std::chrono::steady_clock;
void set_registry_clock_for_tests(RegistryClock::time_point (*now)());

}  // namespace torvel_offload
