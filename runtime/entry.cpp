// The launcher's entry point: what the C runtime's start-up does for a GUI program, in the
// same order. The stack protector's guard is set first, before anything that carries it runs.
#include "runtime/errors.h"
#include "runtime/runtime.h"
#include "runtime/win32.h"

#include <x86intrin.h>

extern "C" uintptr_t __stack_chk_guard;

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR command_line, int show);

namespace {

// The finaliser of splitmix64: every input bit reaches every output bit.
uint64_t mix(uint64_t state, uint64_t input) {
  uint64_t z = state + input + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// No single source is secret, but together they differ from one start to the next: the cycle
// counter, the ids, the stack's place (randomised with --dynamicbase and high-entropy VA) and
// the clocks.
void set_stack_guard(void) {
  int local = 0;
  LARGE_INTEGER counter = {};
  FILETIME now = {};
  QueryPerformanceCounter(&counter);
  GetSystemTimeAsFileTime(&now);
  uint64_t guard = mix(0, __rdtsc());
  guard = mix(guard, reinterpret_cast<uintptr_t>(&local));
  guard = mix(guard, (static_cast<uint64_t>(GetCurrentProcessId()) << 32) | GetCurrentThreadId());
  guard = mix(guard, static_cast<uint64_t>(counter.QuadPart));
  guard = mix(guard, (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  guard = mix(guard, __rdtsc());
  __stack_chk_guard = static_cast<uintptr_t>(guard);
}

// The argument vector lives on the heap for the life of the process: pointers first, then
// the text they point into, in one block.
void set_arguments(const wchar_t *line) {
  size_t count = 0, units = 0;
  rt_measure_command_line(line, &count, &units);
  size_t pointer_bytes = (count + 1) * sizeof(wchar_t *);
  void *block = rt_alloc(pointer_bytes + units * sizeof(wchar_t));
  if (!block)
    exit_with_message("Error, couldn't allocate memory.");
  wchar_t **argv = static_cast<wchar_t **>(block);
  rt_split_command_line(line, argv,
                        reinterpret_cast<wchar_t *>(static_cast<char *>(block) + pointer_bytes));
  rt_argc = static_cast<int>(count);
  rt_wargv = argv;
}

int startup_show_mode(void) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  GetStartupInfoW(&startup);
  return (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWDEFAULT;
}

} // namespace

extern "C" void rt_entry(void) {
  set_stack_guard();
  const wchar_t *line = GetCommandLineW();
  set_arguments(line);
  LPWSTR command_line = const_cast<LPWSTR>(rt_skip_program_name(line));
  rt_exit(wWinMain(GetModuleHandleW(nullptr), nullptr, command_line, startup_show_mode()));
}
