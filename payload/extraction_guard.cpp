// Two flags with full barriers (the interlocked operations): a step marks itself running and
// then looks for the request, the clean-up makes its request and then looks for a running step;
// so either the step sees the request, or the clean-up sees the step and waits for it.
#include "payload/extraction_guard.h"

#include "runtime/win32.h"

static volatile LONG end_requested;
static volatile LONG step_running;

static bool flag_set(volatile LONG *flag) {
  return InterlockedCompareExchange(flag, 0, 0) != 0;
}

void begin_guarded_step(void) {
  InterlockedExchange(&step_running, 1);
  if (!flag_set(&end_requested))
    return;
  InterlockedExchange(&step_running, 0);
  for (;;)
    Sleep(INFINITE);
}

void end_guarded_step(void) {
  InterlockedExchange(&step_running, 0);
}

void hold_back_guarded_steps(void) {
  InterlockedExchange(&end_requested, 1);
  while (flag_set(&step_running))
    Sleep(1);
}
