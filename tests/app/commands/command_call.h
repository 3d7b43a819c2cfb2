// Calls one command through the program's dispatcher and waits for its reply.
#pragma once

#include <future>
#include <memory>
#include <string>

#include "app/commands/dispatcher.h"

namespace torvel_offload::test {

inline velk::Result<Json> call(const std::string& command, Json args = Json::object(),
                               std::shared_ptr<EventSink> window = no_window()) {
  std::promise<velk::Result<Json>> reply;
  auto fut = reply.get_future();
  Invocation inv;
  inv.command = command;
  inv.args = std::move(args);
  inv.window = std::move(window);
  inv.resolve = [&](velk::Result<Json> r) { reply.set_value(std::move(r)); };
  dispatch_command(std::move(inv));
  return fut.get();
}

// The reply's error text, or "(no error)".
inline std::string error_of(const velk::Result<Json>& r) { return r.ok() ? "(no error)" : r.error().message; }

}  // namespace torvel_offload::test
