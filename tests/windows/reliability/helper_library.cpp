// helper.dll, the library that the test's main library imports. Every copy is this same file,
// so a copy planted elsewhere differs only in where it was loaded from, which it logs.
#include "load_log.h"

extern "C" __declspec(dllexport) DWORD helper_path(wchar_t *out, DWORD capacity) {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&helper_path), &self);
  return GetModuleFileNameW(self, out, capacity);
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void *) {
  if (reason == DLL_PROCESS_ATTACH)
    log_module_load(reinterpret_cast<const void *>(&helper_path));
  return TRUE;
}
