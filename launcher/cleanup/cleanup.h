// The parent's clean-up: ends a child that is still running and deletes the extraction
// directory; also run from the console control handler and when the parent exits on a failure.
#pragma once

#include "runtime/win32.h"

// The running child for the clean-up, or null. Whoever takes the handle out of here (with an
// atomic exchange) owns it and closes it; see cleanup.cpp.
extern HANDLE volatile child_process;

// Gives the clean-up a handle of its own to `child`. Without one, a console event can still
// delete the directory; it only cannot end the child.
void share_child_with_cleanup(HANDLE child);
// Takes the clean-up's handle back and closes it, once the child has ended.
void withdraw_child_from_cleanup(void);

// Ends the child (5000 ms of grace, then TerminateProcess) and, once extraction has started,
// deletes the extraction directory: one attempt, then up to 20 more 100 ms apart while it
// still stands.
void shutdown_cleanup(void);
// For another thread of the launcher's (the progress window's close): unless the extraction is
// complete already, stops it, deletes what it made and ends the process with `exit_code`;
// returns, having done nothing, once it is complete (the application is being started).
void cancel_unpacking(UINT exit_code);
// Ctrl+C, Ctrl+Break (5000 ms of grace for the child), close, log-off and shut-down (1500 ms,
// within the system's own limit for those): holds back the main thread's next step, ends the
// child and deletes the extraction directory. Returns TRUE (handled, the parent goes on to end
// with the child's exit code) only in a console program, for Ctrl+C and Ctrl+Break, when a
// child was running; FALSE otherwise, which lets the system end the process.
BOOL WINAPI console_control_handler(DWORD event);
// From arm_cleanup_at_exit on, every exit through the runtime (each reported failure among
// them) runs shutdown_cleanup after its message and before the process ends; the normal end
// disarms it, having cleaned up already.
void arm_cleanup_at_exit(void);
void disarm_cleanup_at_exit(void);
