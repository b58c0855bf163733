// What a start that unpacks for long shows while it does: after a short delay, a window of the
// package's (its name, icon and a bar that moves with the bytes unpacked), or in a console
// program one line on the console. A start that is done before the delay shows nothing, loads
// no library and starts no thread for it.
#pragma once

#include "runtime/win32.h"

// Once the payload is open, in a process that unpacks it: from here on the extraction gives the
// display its turns, unless the package turns it off. `application_runs_here` when the
// application will run in this process (cache mode), not in one of its own.
void arm_progress_display(bool application_runs_here);
// The files are complete: the console line is erased, the window says that the application is
// starting. Before the application's process is started.
void show_unpacking_complete(void);
// After `process` was started to run the application (null: the application runs in this
// process): the window stays until it can show itself, then goes. Nothing when no window is up.
void hand_progress_over_to(HANDLE process);
// Before the process ends: the window goes, if it is still up, and its thread has ended.
void dismiss_progress_display(void);
