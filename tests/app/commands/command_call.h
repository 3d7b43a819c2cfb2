// Calls a command through the real dispatcher and waits for its reply.
#pragma once

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/dispatcher.h"

namespace torvel_offload::test {

inline velk::Result<Json> call(const std::string& command, Json args,
                               std::shared_ptr<EventSink> window = no_window()) {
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
