// What -fstack-protector-strong code calls: the guard value and the routine that runs when a
// function finds its copy of the guard overwritten.
#include "runtime/win32.h"

#include <stdint.h>

extern "C" {

// Set anew by rt_entry before any protected function runs; this value only covers the time
// before that.
uintptr_t __stack_chk_guard = 0x5EC0A7D1F00DCAFEull;

// The stack is corrupt: end at once, with the C runtime's abort code, running nothing more of
// this process (no flush, no DLL detach notifications).
[[noreturn]] void __stack_chk_fail(void) {
  for (;;)
    TerminateProcess(GetCurrentProcess(), 3);
}
}
