// The launcher's entry point: what the C runtime's start-up would do for a GUI program.
#include "runtime/runtime.h"
#include "runtime/win32.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR command_line, int show);

extern "C" void rt_entry(void) {
  ExitProcess(wWinMain(GetModuleHandleW(nullptr), nullptr, GetCommandLineW(), SW_SHOWDEFAULT));
}
