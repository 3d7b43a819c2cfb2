#include "app/commands/run_registries.h"

#include <map>
#include <mutex>

#include "common/no_destructor.h"

namespace torvel_offload {
namespace {

RegistryClock::time_point real_now() { return RegistryClock::now(); }

// One lock guards the two registries and the cancel memory together: with
// separate locks a cancel could find no registered run, and be filed as
// pending just after the registration had looked for pending cancels, and
// be lost. Nothing else is ever locked while it is held.
struct Registries {
  std::mutex mutex;
  std::map<std::string, CancelFlag> cancel_registry;
  std::map<std::string, PauseGate> pause_registry;
  std::map<std::string, RegistryClock::time_point> pending;  // cancels for runs not yet registered
  std::map<std::string, RegistryClock::time_point> ended;    // runs that ended recently
  RegistryClock::time_point (*now)() = real_now;
};

Registries& registries() {
  static velk::NoDestructor<Registries> r;
  return *r;
}

bool young(const Registries& r, RegistryClock::time_point at) { return r.now() - at < kCancelMemoryAge; }

}  // namespace

CancelFlag register_cancel(const std::string& token) {
  Registries& r = registries();
  std::lock_guard lock(r.mutex);
  r.ended.erase(token);
  bool cancelled = false;
  if (auto it = r.pending.find(token); it != r.pending.end()) {
    cancelled = young(r, it->second);
    r.pending.erase(it);
  }
  auto flag = std::make_shared<std::atomic<bool>>(cancelled);
  r.cancel_registry[token] = flag;
  return flag;
}

PauseGate register_pause(const std::string& token) {
  Registries& r = registries();
  PauseGate gate;
  std::lock_guard lock(r.mutex);
  r.pause_registry.insert_or_assign(token, gate);
  return gate;
}

CancelRegistration::CancelRegistration(std::string token, CancelFlag flag, PauseGate gate)
    : token_(std::move(token)), flag_(std::move(flag)), gate_(std::move(gate)) {}

CancelRegistration::~CancelRegistration() {
  Registries& r = registries();
  std::lock_guard lock(r.mutex);
  // A second run with the same token may have replaced this run's entries:
  // remove only our own, so that run can still be stopped and paused.
  if (auto it = r.cancel_registry.find(token_); it != r.cancel_registry.end() && it->second == flag_)
    r.cancel_registry.erase(it);
  if (auto it = r.pause_registry.find(token_); it != r.pause_registry.end() && it->second.same_gate(gate_))
    r.pause_registry.erase(it);
  if (!r.cancel_registry.count(token_)) r.ended[token_] = r.now();
}

void cancel_card(const std::string& token) {
  Registries& r = registries();
  std::lock_guard lock(r.mutex);
  if (auto it = r.cancel_registry.find(token); it != r.cancel_registry.end()) {
    it->second->store(true);
    return;
  }
  for (auto* memory : {&r.pending, &r.ended})
    for (auto it = memory->begin(); it != memory->end();)
      it = young(r, it->second) ? std::next(it) : memory->erase(it);
  if (r.ended.count(token)) return;  // the cancel is for a run that has just finished
  r.pending[token] = r.now();
}

void cancel_offload() {
  Registries& r = registries();
  std::lock_guard lock(r.mutex);
  for (auto& [token, flag] : r.cancel_registry) flag->store(true);
}

bool pause_card(const std::string& token) {
  Registries& r = registries();
  std::lock_guard lock(r.mutex);
  auto it = r.pause_registry.find(token);
  if (it == r.pause_registry.end()) return false;
  it->second.pause();
  return true;
}

bool resume_card(const std::string& token) {
  Registries& r = registries();
  std::lock_guard lock(r.mutex);
  auto it = r.pause_registry.find(token);
  if (it == r.pause_registry.end()) return false;
  it->second.resume();
  return true;
}

std::size_t registered_runs() {
  Registries& r = registries();
  std::lock_guard lock(r.mutex);
  return r.cancel_registry.size();
}

void set_registry_clock_for_tests(RegistryClock::time_point (*now)()) {
  Registries& r = registries();
  std::lock_guard lock(r.mutex);
  r.now = now ? now : real_now;
}

}  // namespace torvel_offload
