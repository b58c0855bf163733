// The child's command line: the parent's own arguments with the launcher's full path as the
// program name, quoted so that the Windows argument-splitting rules give them back unchanged,
// empty arguments included.
#pragma once

#include <stddef.h>

// Fills own_module_path once per process. False when the system gives no path or only a cut
// one; own_module_path then stays empty.
bool obtain_own_module_path(void);

// Builds child_command_line from GetCommandLineW(). False when no line can be built (no own
// module path, no argument vector, or more than 32767 units); child_command_line is then empty.
bool build_child_command_line(void);

// Joins `count` arguments, separated by one blank, into `destination` (`capacity` units,
// terminator included). An argument with a blank, tab, line feed, vertical tab or double quote
// is written in double quotes with its backslashes and quotes escaped, and so is an empty one
// (as ""); any other argument is written as it stands. False when the line does not fit;
// `destination` then holds the empty string (with capacity 0 it is not touched).
bool join_command_line(wchar_t *destination, size_t capacity, const wchar_t *const *arguments,
                       size_t count);
