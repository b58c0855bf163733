// A main library that imports helper.dll. run_code writes, one UTF-16 line
// each, its own path and the path of the helper.dll it was bound to, to PELTRA_TEST_REPORT.
#include "load_log.h"

extern "C" __declspec(dllimport) DWORD helper_path(wchar_t *out, DWORD capacity);

extern "C" __declspec(dllexport) int run_code(int, wchar_t **) {
  wchar_t report[4096], text[8192];
  if (GetEnvironmentVariableW(L"PELTRA_TEST_REPORT", report, 4096) == 0)
    return 1;
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&run_code), &self);
  DWORD length = GetModuleFileNameW(self, text, 4095);
  text[length++] = L'\n';
  length += helper_path(text + length, 4095);
  text[length++] = L'\n';
  HANDLE file = CreateFileW(report, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, text, length * sizeof(wchar_t), &written, nullptr);
  CloseHandle(file);
  return 0;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void *) {
  if (reason == DLL_PROCESS_ATTACH)
    log_module_load(reinterpret_cast<const void *>(&run_code));
  return TRUE;
}
