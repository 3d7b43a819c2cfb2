// The page's updater and relaunch, backed by the program's own updater
// commands: the shell offers them as services, so the page finds an updater
// exactly when it runs inside the program.
#pragma once

#include "shell/shell_services.h"

namespace velk::shell {

// updater.check -> updater_check; updater.install {version} ->
// updater_download_and_install (its "update-progress" events go to the
// asking window); process.relaunch -> updater_relaunch.
ShellServices updater_services();

}  // namespace velk::shell
