// Test helper: hold_file.exe PATH MS [EVENT] opens PATH without delete sharing, as a virus
// scanner might, signals the named event EVENT if given, and keeps the file open for MS ms,
// then ends with exit code 42.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t **argv) {
  if (argc != 3 && argc != 4)
    return 100;
  HANDLE file =
      CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE ready = argc == 4 ? OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]) : nullptr;
  if (ready != nullptr)
    SetEvent(ready);
  if (file == INVALID_HANDLE_VALUE)
    return 101;
  Sleep(wcstoul(argv[2], nullptr, 10));
  CloseHandle(file);
  // A code of its own, so that a test can tell an ending of its own from a termination.
  return 42;
}
