// Test helper: kill_process PID ends that process at once with TerminateProcess (exit code
// 0xDEAD), as Task Manager or a power cut would, and waits until it has ended. Exit code 0 when
// it did.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t **argv) {
  if (argc != 2)
    return 100;
  HANDLE process =
      OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, wcstoul(argv[1], nullptr, 10));
  if (process == nullptr)
    return 101;
  if (!TerminateProcess(process, 0xDEAD))
    return 102;
  WaitForSingleObject(process, INFINITE);
  return 0;
}
