// Test helper: appends the path of the module that holds `address` as one UTF-16 line to the
// file named by PELTRA_TEST_LOAD_LOG, so that a test sees every copy of a library that a
// process loaded, wherever it came from.
#pragma once
#include <windows.h>

inline void log_module_load(const void *address) {
  wchar_t log[4096], path[4096];
  if (GetEnvironmentVariableW(L"PELTRA_TEST_LOAD_LOG", log, 4096) == 0)
    return;
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     static_cast<LPCWSTR>(address), &self);
  DWORD length = GetModuleFileNameW(self, path, 4095);
  path[length++] = L'\n';
  HANDLE file = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, path, length * sizeof(wchar_t), &written, nullptr);
  CloseHandle(file);
}
