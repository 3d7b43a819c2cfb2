// Calls one command through the program's dispatcher and waits for its reply.
#pragma once

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/dispatcher.h"

namespace torvel_offload::test {

inline velk::Result<Json> call(const std::string& command, Json args = Json::object(),
                               std::shared_ptr<EventSink> window = no_window()) {
  // Shared: a body may answer after a failed expectation has left this frame.
  auto reply = std::make_shared<std::promise<velk::Result<Json>>>();
  auto fut = reply->get_future();
  Invocation inv;
  inv.command = command;
  inv.args = std::move(args);
  inv.window = std::move(window);
  inv.resolve = [reply](velk::Result<Json> r) { reply->set_value(std::move(r)); };
  dispatch_command(std::move(inv));
  return fut.get();
}

// The reply's error text, or "(no error)".
inline std::string error_of(const velk::Result<Json>& r) { return r.ok() ? "(no error)" : r.error().message; }

// The reply of a call expected to succeed, or the error text as a JSON string
// so a failed expectation shows it.
inline Json reply_of(const std::string& command, Json args) {
  auto r = call(command, std::move(args));
  return r.ok() ? *r : Json("error: " + r.error().message);
}

// Collects events; thread-safe.
class RecordingSink : public EventSink {
 public:
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, payload);
  }
  std::vector<std::pair<std::string, Json>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

}  // namespace torvel_offload::test
