// The program's restart into a newly installed build: the process is
// replaced by the new program file, started with the arguments this one was.
#pragma once

namespace velk::shell {

// Registers the restart with the command layer. Called at start-up with the
// process's own arguments, before the toolkit takes its options out of them.
void register_relaunch(int argc, char** argv);

}  // namespace velk::shell
