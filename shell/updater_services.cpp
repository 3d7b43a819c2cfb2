#include "shell/updater_services.h"

#include <string>
#include <utility>

namespace velk::shell {
namespace {

// A service answered by a command of the program, with the page's arguments
// and window as given.
ShellService command_service(std::string command) {
  return [command = std::move(command)](torvel_offload::Invocation inv) {
    inv.command = command;
    torvel_offload::dispatch_command(std::move(inv));
  };
}

}  // namespace

ShellServices updater_services() {
  return {
      {kUpdaterCheck, command_service("updater_check")},
      {kUpdaterInstall, command_service("updater_download_and_install")},
      {kProcessRelaunch, command_service("updater_relaunch")},
  };
}

}  // namespace velk::shell
