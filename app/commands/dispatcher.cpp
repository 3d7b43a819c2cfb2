/*
 * Routes a page's call to its command body and passes the outcome to the invocation's resolver. An
 * unknown name is answered at once, a synchronous body runs before dispatch_command returns, and
 * an asynchronous one gets a detached thread. Both kinds go through run_body, so exceptions
 * derived from std::exception become error replies.
 */
#include "app/commands/dispatcher.h"

#include <exception>
#include <system_error>
#include <thread>

namespace torvel_offload {
namespace {

class NullSink final : public EventSink {
 public:
  void emit(const std::string&, const Json&) override {}
};

// Runs a body and turns an escaping exception into an error reply, so a fault
// in one command never ends the program or another call.
velk::Result<Json> run_body(const Command& cmd, const Invocation& inv) {
  try {
    ArgReader reader(inv.command, inv.args, inv.duplicates);
    return cmd.body(reader, inv.window);
  } catch (const std::exception& e) {
    return velk::Error::other(std::string("the command ") + inv.command + " failed: " + e.what());
  }
}

}  // namespace

std::shared_ptr<EventSink> no_window() { return std::make_shared<NullSink>(); }

bool run_blocking(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

bool dispatch_command(Invocation inv) { return dispatch_command(std::move(inv), command_table()); }

bool dispatch_command(Invocation inv, const CommandTable& table) {
  auto it = table.find(inv.command);
  if (it == table.end()) {
    inv.resolve(velk::Error::invalid_input("Command " + inv.command + " not found"));
    return false;
  }
  const Command& cmd = it->second;
  if (cmd.kind == CommandKind::Sync) {
    inv.resolve(run_body(cmd, inv));
    return true;
  }
  // Shared because std::function needs a copyable callable, and because this function must still
  // hold the invocation to answer when no thread starts. The thread keeps `cmd` by reference, so
  // the table must outlive the body, not just this call.
  auto shared = std::make_shared<Invocation>(std::move(inv));
  bool started = run_blocking([shared, &cmd] {
    shared->resolve(run_body(cmd, *shared));
  });
  if (!started) shared->resolve(velk::Error::other("could not start a thread for " + shared->command));
  return true;
}

}  // namespace torvel_offload
