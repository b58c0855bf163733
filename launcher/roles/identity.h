// The identity check's comparison: does a process run the launcher's own executable file?
#pragma once

#include "runtime/win32.h"

// True when the process behind `process` (opened with PROCESS_QUERY_INFORMATION |
// PROCESS_VM_READ) runs the same file as this launcher: the file system names the same file
// for both executables' paths (the same volume and file index), whatever their spelling. A path
// that cannot be had in full, or a file that cannot be opened, never compares equal.
bool runs_own_executable(HANDLE process);
