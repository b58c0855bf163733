// The launcher's three error routines. Every reported failure ends the process with exit
// code 2; nothing is cleaned up on these paths.
#pragma once

// Writes `message` and a line break to standard output, then exits with code 2.
[[noreturn]] void exit_with_message(const char *message);
// Writes "<message> ([Error <code>] <system text>)" to standard error; the system's text keeps
// its own line break. `code` is printed as a signed 32-bit number.
void print_system_error(const char *message, unsigned long code);
// print_system_error, then exit code 2.
[[noreturn]] void exit_with_system_error(const char *message, unsigned long code);
