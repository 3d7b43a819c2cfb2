// The one entry point through which every command of the page reaches the
// program: find the command by its exact name, decode its arguments, run its
// body on the calling thread (synchronous commands) or on a blocking thread
// of its own (asynchronous ones), and answer through the invocation's resolver.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/commands/json_args.h"
#include "common/result.h"

namespace torvel_offload {

// The window a call came from, as far as commands need it: where events go.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends one event to the page. Callable from any thread; never blocks on
  // the page; a failed delivery is dropped.
  virtual void emit(const std::string& event, const Json& payload) = 0;
};

// An event sink that drops everything (no window).
std::shared_ptr<EventSink> no_window();

struct Invocation {
  std::string command;
  Json args = Json::object();
  // Keys the arguments' text gave twice (parse_args_text); their arguments
  // fail to decode.
  DuplicateFields duplicates;
  std::shared_ptr<EventSink> window = no_window();
  // Receives the reply JSON or the error text, exactly once, from whichever
  // thread ran the body.
  std::function<void(velk::Result<Json>)> resolve;
};

enum class CommandKind { Sync, Async };

// A command body decodes its own arguments through the reader (so decoding
// of an asynchronous command happens on its task, as the page expects) and
// answers its reply or an error text.
using CommandBody = std::function<velk::Result<Json>(const ArgReader& args, const std::shared_ptr<EventSink>& window)>;

struct Command {
  CommandKind kind;
  CommandBody body;
};

using CommandTable = std::map<std::string, Command, std::less<>>;

// The commands whose bodies are built; names compare exactly, with case.
const CommandTable& command_table();

// Serves one call. Returns false (after answering "Command {} not found")
// when the name is unknown.
bool dispatch_command(Invocation inv);
// The same against a table of the caller's (which must outlive the call), for
// commands built with addresses or stand-ins other than the program's.
bool dispatch_command(Invocation inv, const CommandTable& table);

// Runs work on a thread of its own (the blocking pool grows on demand: an
// offload holds its thread for hours). Answers false when no thread could
// be started.
bool run_blocking(std::function<void()> work);

}  // namespace torvel_offload
