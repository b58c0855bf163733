// The two ways the launcher's own code ends a process: normal exit and abort.
#include "runtime/runtime.h"
#include "runtime/win32.h"

void (*volatile rt_exit_hook)(void);

void rt_exit(int code) {
  rt_flush();
  // Taken out before it runs, so that an exit from inside the hook does not run it again.
  void (*hook)(void) = reinterpret_cast<void (*)(void)>(
      InterlockedExchangePointer(reinterpret_cast<PVOID volatile *>(&rt_exit_hook), nullptr));
  if (hook != nullptr)
    hook();
  ExitProcess(static_cast<UINT>(code));
}

// As the C runtime's abort ends a process: code 3, and standard output's buffer is lost.
void rt_abort(void) {
  ExitProcess(3);
}
