// The launcher's three error routines. Every reported failure ends the process with exit
// code 2 through rt_exit, whose exit hook the launcher uses to clean up.
#pragma once

#include <stddef.h>

// Run once, when set, by exit_with_message and exit_with_system_error before they write their
// message: a layer that works on other threads settles there first, so that a failure it met
// earlier is the one reported. Taken out before it runs; null unless set.
extern void (*volatile rt_failure_hook)(void);
// Runs rt_failure_hook now, for a failure that is reported by other means than the routines
// below (an abort after its own message).
void run_failure_hook(void);

// Writes `message` and a line break to standard output, then exits with code 2.
[[noreturn]] void exit_with_message(const char *message);
// Writes "<message> ([Error <code>] <system text>)" to standard error; the system's text keeps
// its own line break. `code` is printed as a signed 32-bit number.
void print_system_error(const char *message, unsigned long code);
// print_system_error, then exit code 2.
[[noreturn]] void exit_with_system_error(const char *message, unsigned long code);

// Heap memory for what the launcher cannot go on without, or "Error, couldn't allocate
// memory." and exit code 2. A shortage must not pass for an answer: a child that took a missing
// copy of its parent's marker, or a path it could not bring to canonical form, for "no parent"
// would start a child of its own, and that one the same, without end.
void *allocate_or_exit(size_t bytes);
wchar_t *duplicate_or_exit(const wchar_t *text);
