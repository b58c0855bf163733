// The identity check's comparison: does a process run the launcher's own executable file?
#pragma once

#include "runtime/win32.h"

// True when the process behind `process` (opened with PROCESS_QUERY_INFORMATION |
// PROCESS_VM_READ) runs the same file as this launcher, both paths compared in canonical form.
// A path that cannot be brought to canonical form never compares equal.
bool runs_own_executable(HANDLE process);
