// Test helper: terminate_parent.exe PARENT_ID CHILD_ID ends the process PARENT_ID from outside
// with TerminateProcess (exit code 0xDEAD), as Task Manager would, says so at once, then prints
// whether CHILD_ID still runs, waits for it and prints its exit code.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t **argv) {
  if (argc != 3)
    return 100;
  DWORD parent_id = wcstoul(argv[1], nullptr, 10), child_id = wcstoul(argv[2], nullptr, 10);
  HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, child_id);
  HANDLE parent = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, parent_id);
  if (child == nullptr || parent == nullptr)
    return 101;
  if (!TerminateProcess(parent, 0xDEAD))
    return 102;
  WaitForSingleObject(parent, INFINITE);
  printf("parent ended\n");
  fflush(stdout);
  bool running = WaitForSingleObject(child, 0) == WAIT_TIMEOUT;
  WaitForSingleObject(child, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(child, &code);
  printf("child running after parent ended: %s\nchild exit code: %lu\n", running ? "yes" : "no",
         code);
  return 0;
}
