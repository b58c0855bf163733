// A library that an application keeps in a subfolder of its package and that imports
// helper.dll from the package's top.
#include "load_log.h"

extern "C" __declspec(dllimport) DWORD helper_path(wchar_t *out, DWORD capacity);

extern "C" __declspec(dllexport) DWORD plugin_helper_path(wchar_t *out, DWORD capacity) {
  return helper_path(out, capacity);
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void *) {
  if (reason == DLL_PROCESS_ATTACH)
    log_module_load(reinterpret_cast<const void *>(&plugin_helper_path));
  return TRUE;
}
