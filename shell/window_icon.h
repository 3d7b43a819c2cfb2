// The program's icon on its windows: the window manager shows it in the
// title bar, the task switcher and the panel (_NET_WM_ICON). The pictures
// are drawn from icons/velk.svg at build time and carried in the program,
// so a copy run from the build folder shows them too.
#pragma once

namespace velk::shell {

// Makes the program's icon, 32 x 32 and 128 x 128, the default of every
// window the process opens (the main window, its alerts and choosers).
// Main thread only, after GTK is initialised. Without the pictures the
// windows simply carry none.
void use_program_icon();

}  // namespace velk::shell
