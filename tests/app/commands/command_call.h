// Calls a command through the real dispatcher and waits for its reply.
#pragma once

#include <future>
#include <string>

#include "app/commands/dispatcher.h"

namespace torvel_offload::test {

inline velk::Result<Json> call(const std::string& command, Json args) {
  auto reply = std::make_shared<std::promise<velk::Result<Json>>>();
  auto fut = reply->get_future();
  Invocation inv;
  inv.command = command;
  inv.args = std::move(args);
  inv.resolve = [reply](velk::Result<Json> r) { reply->set_value(std::move(r)); };
  dispatch_command(std::move(inv));
  return fut.get();
}

// The reply of a call expected to succeed, or the error text as a JSON string
// so a failed expectation shows it.
inline Json reply_of(const std::string& command, Json args) {
  auto r = call(command, std::move(args));
  return r.ok() ? *r : Json("error: " + r.error().message);
}

}  // namespace torvel_offload::test
