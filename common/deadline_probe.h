// Questions about a list of paths that must be answered by a deadline, even
// when a path sits on a drive that hangs inside a file-system call.
//
// Each path is asked on a detached thread of its own; the caller waits until
// its deadline and takes whatever has answered. A path that has not answered
// keeps its thread, which finishes on its own later. At most one question of
// a kind runs per path at any time: a caller asking about a path whose
// earlier question still runs joins it (and takes its answer if it arrives in
// time) instead of starting another thread, so polling a hung drive does not
// pile up threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/no_destructor.h"

namespace velk::probe {

using Clock = std::chrono::steady_clock;

namespace detail {

// The waiting side of one probe call: one slot per path in request order.
template <class Answer>
struct Collector {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<Answer>> slots;
  std::vector<bool> settled;  // the path's question ended, with or without an answer
  std::size_t settled_count = 0;
};

// One question running for one (kind, path), shared by every caller waiting
// on it and by its own thread.
template <class Answer>
struct Flight {
  std::mutex mutex;
  bool finished = false;
  std::optional<Answer> answer;  // empty when the question ended without one
  std::vector<std::pair<std::weak_ptr<Collector<Answer>>, std::size_t>> waiters;
};

template <class Answer>
void settle(const std::shared_ptr<Collector<Answer>>& c, std::size_t index, const std::optional<Answer>& answer) {
  std::lock_guard lock(c->mutex);
  if (c->settled[index]) return;
  c->settled[index] = true;
  c->settled_count++;
  c->slots[index] = answer;
  c->changed.notify_all();
}

using FlightKey = std::pair<std::string, std::string>;  // kind, path

template <class Answer>
struct Flights {
  std::mutex mutex;
  std::map<FlightKey, std::shared_ptr<Flight<Answer>>> running;
};

// Process-wide, one table per answer type; never destroyed, since detached
// question threads may outlive main.
template <class Answer>
Flights<Answer>& flights() {
  static NoDestructor<Flights<Answer>> table;
  return *table;
}

// Ends a flight: stores its answer, leaves the table and hands the answer to
// every caller still waiting.
template <class Answer>
void finish(const FlightKey& key, const std::shared_ptr<Flight<Answer>>& flight, std::optional<Answer> answer) {
  {
    auto& table = flights<Answer>();
    std::lock_guard lock(table.mutex);
    auto it = table.running.find(key);
    if (it != table.running.end() && it->second == flight) table.running.erase(it);
  }
  std::vector<std::pair<std::weak_ptr<Collector<Answer>>, std::size_t>> waiters;
  {
    std::lock_guard lock(flight->mutex);
    flight->finished = true;
    flight->answer = answer;
    waiters.swap(flight->waiters);
  }
  for (auto& [weak, index] : waiters)
    if (auto c = weak.lock()) settle(c, index, answer);
}

// Attaches slot `index` of the collector to the question for (kind, path),
// starting it on a thread of its own when none runs. Throws when a thread
// cannot be started.
template <class Answer>
void attach(const std::string& kind, const std::string& path, const std::function<Answer(const std::string&)>& job,
            const std::shared_ptr<Collector<Answer>>& collector, std::size_t index) {
  FlightKey key{kind, path};
  auto& table = flights<Answer>();
  std::shared_ptr<Flight<Answer>> flight;
  bool start = false;
  {
    std::lock_guard lock(table.mutex);
    auto it = table.running.find(key);
    if (it != table.running.end()) {
      flight = it->second;
    } else {
      flight = std::make_shared<Flight<Answer>>();
      table.running.emplace(key, flight);
      start = true;
    }
  }
  {
    std::unique_lock lock(flight->mutex);
    if (flight->finished) {
      auto answer = flight->answer;
      lock.unlock();
      settle(collector, index, answer);
    } else {
      // Callers that gave up on a hung path leave their entries behind;
      // drop them so that polling it does not grow the list without end.
      std::erase_if(flight->waiters, [](const auto& waiter) { return waiter.first.expired(); });
      flight->waiters.emplace_back(collector, index);
    }
  }
  if (!start) return;
  try {
    std::thread([key, flight, job, path] {
      std::optional<Answer> answer;
      // Whatever happens inside the question, its waiters get their slot back.
      try {
        answer = job(path);
      } catch (...) {
      }
      finish(key, flight, std::move(answer));
    }).detach();
  } catch (...) {
    finish<Answer>(key, flight, std::nullopt);
    throw;
  }
}

template <class Answer>
std::shared_ptr<Collector<Answer>> start_all(const std::string& kind, const std::vector<std::string>& paths,
                                              const std::function<Answer(const std::string&)>& job) {
  auto c = std::make_shared<Collector<Answer>>();
  c->slots.resize(paths.size());
  c->settled.assign(paths.size(), false);
  for (std::size_t i = 0; i < paths.size(); ++i) attach(kind, paths[i], job, c, i);
  return c;
}

}  // namespace detail

// One question of a probe whose questions differ in kind and job.
template <class Answer>
struct Question {
  std::string kind;
  std::string path;
  std::function<Answer(const std::string&)> job;
};

// Asks every question, each as bounded_probe asks one, and waits until
// `limit` after the start at the most; returns as soon as all have answered.
// Throws when a thread cannot be started.
template <class Answer>
std::vector<std::optional<Answer>> bounded_probe_each(const std::vector<Question<Answer>>& questions,
                                                      Clock::duration limit) {
  if (questions.empty()) return {};
  const auto deadline = Clock::now() + limit;
  auto c = std::make_shared<detail::Collector<Answer>>();
  c->slots.resize(questions.size());
  c->settled.assign(questions.size(), false);
  for (std::size_t i = 0; i < questions.size(); ++i)
    detail::attach(questions[i].kind, questions[i].path, questions[i].job, c, i);
  std::unique_lock lock(c->mutex);
  c->changed.wait_until(lock, deadline, [&] { return c->settled_count == questions.size(); });
  return c->slots;
}

// Asks `job` about every path and waits: until `first` after the start while
// a required path has not answered, otherwise until the earlier of `first`
// and `second` after the start; returns as soon as every path has answered.
// `required` holds one flag per path; a path past its end counts as required.
// `kind` names the question: paths are shared only between questions of one
// kind, so it must cover everything the answer depends on besides the path.
// Slots of paths that did not answer in time stay empty. Throws when a
// thread cannot be started.
template <class Answer>
std::vector<std::optional<Answer>> probe_until(const std::string& kind, const std::vector<std::string>& paths,
                                               const std::vector<bool>& required, Clock::duration first,
                                               Clock::duration second,
                                               const std::function<Answer(const std::string&)>& job) {
  if (paths.empty()) return {};
  const auto start = Clock::now();
  auto c = detail::start_all(kind, paths, job);
  std::unique_lock lock(c->mutex);
  auto is_required = [&](std::size_t i) { return i >= required.size() || required[i]; };
  while (c->settled_count < paths.size()) {
    bool required_waiting = false;
    for (std::size_t i = 0; i < paths.size(); ++i)
      if (is_required(i) && !c->settled[i]) required_waiting = true;
    auto deadline = required_waiting ? start + first : std::min(start + first, start + second);
    if (Clock::now() >= deadline) break;
    c->changed.wait_until(lock, deadline);
  }
  return c->slots;
}

// Asks `job` about every path and waits until `limit` after the start at the
// most; returns as soon as every path has answered.
template <class Answer>
std::vector<std::optional<Answer>> bounded_probe(const std::string& kind, const std::vector<std::string>& paths,
                                                 Clock::duration limit,
                                                 const std::function<Answer(const std::string&)>& job) {
  if (paths.empty()) return {};
  const auto deadline = Clock::now() + limit;
  auto c = detail::start_all(kind, paths, job);
  std::unique_lock lock(c->mutex);
  c->changed.wait_until(lock, deadline, [&] { return c->settled_count == paths.size(); });
  return c->slots;
}

// One question about one path, asked as bounded_probe asks it: none when
// it was not answered within `limit`.
template <class Answer>
std::optional<Answer> ask_within(const std::string& kind, const std::string& path, Clock::duration limit,
                                 const std::function<Answer(const std::string&)>& job) {
  return bounded_probe<Answer>(kind, {path}, limit, job).front();
}

}  // namespace velk::probe
