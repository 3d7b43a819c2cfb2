// The page's global API object, injected at document start into the main
// view only. The page reaches the program only through it:
//
//   velk.invoke(command, args)  -> Promise of the reply JSON; rejects with
//                                  the error text as a plain string
//   velk.listen(event, handler) -> function that stops listening
//   velk.version                -> the program's version text
//   velk.updater                -> {check(), downloadAndInstall(version,
//                                  onEvent)}, only when the shell has an
//                                  updater
//   velk.process                -> {relaunch()}, only when the shell can
//                                  relaunch the program
#pragma once

#include <string>
#include <vector>

namespace velk::shell {

// The name of the script-message handler the bridge posts to.
inline constexpr const char* kBridgeHandler = "velk";

// The JavaScript source of the bridge for this version, offering the shell
// services named (see shell_services.h).
std::string bridge_script(const std::string& version, const std::vector<std::string>& services = {});

// The JavaScript statement that delivers one event to the page's listeners.
std::string event_delivery_script(const std::string& event, const std::string& payload_json);

}  // namespace velk::shell
