// The program form: the package carries a program of its own (the `program` setting), which a
// start runs as a process of its own in place of the launcher's second copy and its main
// library. Its command line: its own full path, the package's fixed arguments, then the user's.
#pragma once

#include "runtime/win32.h"

enum : unsigned { program_path_capacity = 4096 };

// The program's full path below the extraction directory; empty until composed.
extern wchar_t program_path[program_path_capacity];

// Fills program_path and child_command_line. False when either does not fit its buffer, or
// the process's command line cannot be split.
bool compose_program_command_line(void);

// The system error for an exit status that only the system's loader gives a process it could
// not start (a DLL or an import missing, a damaged image, a DLL whose initialisation failed);
// 0 for every other status.
DWORD program_start_failure(DWORD exit_status);
