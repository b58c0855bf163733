// Test helper: send_console_event PID EVENT delivers a console control event to one process
// the way the system does, by running the system's own dispatch routine (KERNEL32's
// CtrlRoutine, which calls the process's handlers, the default one last) on a new thread in
// that process. Wine 8 delivers GenerateConsoleCtrlEvent only to the calling process (measured),
// so tests of processes that share a console send each of them the event this way. Exit code 0
// when the thread was started.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t **argv) {
  if (argc != 3) {
    fwprintf(stderr, L"usage: send_console_event PID EVENT\n");
    return 100;
  }
  DWORD id = wcstoul(argv[1], nullptr, 10);
  DWORD event = wcstoul(argv[2], nullptr, 10);
  HANDLE process = OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION |
                                   PROCESS_VM_OPERATION | PROCESS_VM_WRITE | PROCESS_VM_READ,
                               FALSE, id);
  if (process == nullptr) {
    fwprintf(stderr, L"send_console_event: OpenProcess %lu failed: %lu\n", id, GetLastError());
    return 101;
  }
  // KERNEL32 lies at the same address in every process of a session.
  FARPROC routine = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine");
  if (routine == nullptr) {
    fwprintf(stderr, L"send_console_event: no CtrlRoutine\n");
    return 102;
  }
  HANDLE thread = CreateRemoteThread(
      process, nullptr, 0,
      reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void *>(routine)),
      reinterpret_cast<void *>(static_cast<ULONG_PTR>(event)), 0, nullptr);
  if (thread == nullptr) {
    fwprintf(stderr, L"send_console_event: CreateRemoteThread failed: %lu\n", GetLastError());
    return 103;
  }
  CloseHandle(thread);
  CloseHandle(process);
  return 0;
}
