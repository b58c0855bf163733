// The two ways the launcher's own code ends a process: normal exit and abort.
#include "runtime/runtime.h"
#include "runtime/win32.h"

void (*volatile rt_exit_hook)(void);
void (*volatile rt_exit_threads_hook)(void);

// Taken out before it runs, so that an exit from inside the hook does not run it again.
static void run_hook_once(void (*volatile *slot)(void)) {
  void (*hook)(void) = reinterpret_cast<void (*)(void)>(
      InterlockedExchangePointer(reinterpret_cast<PVOID volatile *>(slot), nullptr));
  if (hook != nullptr)
    hook();
}

void rt_exit(int code) {
  rt_flush();
  run_hook_once(&rt_exit_threads_hook);
  run_hook_once(&rt_exit_hook);
  ExitProcess(static_cast<UINT>(code));
}

// As the C runtime's abort ends a process: code 3, and standard output's buffer is lost.
void rt_abort(void) {
  ExitProcess(3);
}
