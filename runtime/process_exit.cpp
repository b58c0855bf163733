// The two ways the launcher's own code ends a process: normal exit and abort.
#include "runtime/runtime.h"
#include "runtime/win32.h"

void rt_exit(int code) {
  rt_flush();
  ExitProcess(static_cast<UINT>(code));
}

// As the C runtime's abort ends a process: code 3, and standard output's buffer is lost.
void rt_abort(void) {
  ExitProcess(3);
}
