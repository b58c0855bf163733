// The progress window: a small window of the package's own on a thread of its own, with the
// product's name and icon (icon group 1), a line saying what the start does, and a bar that
// follows the bytes written against the frame's content size (or the package's splash image with
// the bar along its foot). Closing it while the start unpacks ends the start (cleanup/cleanup.h).
#pragma once

#include "runtime/win32.h"

#include <stdint.h>

// The exit code of a start that the user ended by closing the window while it unpacked:
// ERROR_CANCELLED, the system's own code for an operation the user cancelled.
enum : UINT { progress_cancelled_exit_code = ERROR_CANCELLED };

// Starts the window's thread, which loads what it needs and shows the window unless the
// unpacking is over by then. `content_size` is the payload's decoded size (0: no bar);
// `process_is_ours` says whether the window may make the whole process aware of the screen's
// DPI where the system has no way for one thread (it may not when the application runs in this
// process). False when the thread cannot start.
bool open_progress_window(uint64_t content_size, bool splash, bool process_is_ours);
// The unpacking is over: the bar is full and the line says that the application is starting.
void mark_progress_window_starting(void);
// The window goes once `process` (null: this process) can show itself: it shows a window of
// its own, is idle for input or has ended; at the latest a few seconds after this call. The
// handle is duplicated: the caller keeps its own.
void hand_progress_window_over(HANDLE process);
// The window goes now; returns once its thread has ended (or, should it hang, after a bound).
void close_progress_window(void);
