#include "shell/relaunch.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/commands/relaunch.h"
#include "common/text.h"

namespace velk::shell {

void register_relaunch(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  torvel_offload::set_relaunch_hook([args](const std::filesystem::path& program) -> velk::Status {
    std::vector<char*> exec_args;
    for (const std::string& arg : args) exec_args.push_back(const_cast<char*>(arg.c_str()));
    exec_args.push_back(nullptr);
    std::fflush(nullptr);
    // The program opens its files close-on-exec, so the new process
    // inherits none of them; the web view's helper processes see their
    // connection end and leave.
    ::execv(program.c_str(), exec_args.data());
    return velk::Error::other("Velk could not restart from " + velk::path_text(program) + ": " +
                              velk::errno_text(errno));
  });
}

}  // namespace velk::shell
