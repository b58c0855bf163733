// Test helper: send_console_event PID[,PID...] EVENT delivers a console control event to each
// process named the way the system does, by running the system's own dispatch routine
// (KERNEL32's CtrlRoutine, which calls the process's handlers, the default one last) on a new
// thread in that process. Wine 8 delivers GenerateConsoleCtrlEvent only to the calling process
// (measured), so tests of processes that share a console send each of them the event this way.
// Every process is opened before the first event goes, and the events follow each other at
// once, as the system's do: a process that reacts to its event by ending another (a launcher
// ending its child after a close) cannot end it before that one has its own. Exit code 0 when
// every thread was started; standard output then says when the first event went, in wall-clock
// milliseconds since 1970 (the host's clock): a test measures from there, not from its own start
// of this tool, which takes seconds on a loaded machine.
#include <windows.h>

#include <cstdio>
#include <cwchar>

enum { most_processes = 8 };

int wmain(int argc, wchar_t **argv) {
  if (argc != 3) {
    fwprintf(stderr, L"usage: send_console_event PID[,PID...] EVENT\n");
    return 100;
  }
  DWORD event = wcstoul(argv[2], nullptr, 10);
  HANDLE processes[most_processes];
  int count = 0;
  for (wchar_t *at = argv[1]; *at != 0 && count < most_processes;) {
    wchar_t *end = nullptr;
    DWORD id = wcstoul(at, &end, 10);
    processes[count] = OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION |
                                       PROCESS_VM_OPERATION | PROCESS_VM_WRITE | PROCESS_VM_READ,
                                   FALSE, id);
    if (processes[count] == nullptr) {
      fwprintf(stderr, L"send_console_event: OpenProcess %lu failed: %lu\n", id, GetLastError());
      return 101;
    }
    ++count;
    at = *end == L',' ? end + 1 : end;
  }
  // KERNEL32 lies at the same address in every process of a session.
  FARPROC routine = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine");
  if (routine == nullptr) {
    fwprintf(stderr, L"send_console_event: no CtrlRoutine\n");
    return 102;
  }
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  unsigned long long sent =
      ((static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime) / 10000 -
      11644473600000ull;
  for (int i = 0; i < count; ++i) {
    HANDLE thread = CreateRemoteThread(
        processes[i], nullptr, 0,
        reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void *>(routine)),
        reinterpret_cast<void *>(static_cast<ULONG_PTR>(event)), 0, nullptr);
    if (thread == nullptr) {
      fwprintf(stderr, L"send_console_event: CreateRemoteThread failed: %lu\n", GetLastError());
      return 103;
    }
    CloseHandle(thread);
    CloseHandle(processes[i]);
  }
  printf("%llu\n", sent);
  return 0;
}
