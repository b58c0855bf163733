// The yardstick of cache mode's second start: trivial_loader MAIN_DLL [ARGS...] loads an
// unpacked main library as the launcher's child would (its folder as the DLL directory and as
// a user DLL directory, the launcher's load flags) and calls its run_code. Built as the
// launcher image is (its runtime, window subsystem), so that the two differ in what the
// launcher does before the load only.
#include "paths/system_functions.h"
#include "runtime/runtime.h"
#include "runtime/win32.h"

typedef int (*run_code_function)(int argc, wchar_t **argv);

static wchar_t directory[4096];

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  if (rt_argc < 2)
    return 100;
  const wchar_t *library_path = rt_wargv[1];
  size_t length = rt_wcslen(library_path), end = length;
  while (end > 0 && library_path[end - 1] != L'\\')
    --end;
  if (end == 0 || end >= 4096)
    return 101;
  for (size_t i = 0; i + 1 < end; ++i)
    directory[i] = library_path[i];
  directory[end - 1] = 0;
  SetDllDirectoryW(directory);
  add_dll_directory_function add_dll_directory = find_add_dll_directory();
  if (add_dll_directory != nullptr)
    add_dll_directory(directory);
  HMODULE library =
      LoadLibraryExW(library_path, nullptr,
                     LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS |
                         LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (library == nullptr)
    return 102;
  FARPROC entry = GetProcAddress(library, "run_code");
  if (entry == nullptr)
    return 103;
  return reinterpret_cast<run_code_function>(reinterpret_cast<void *>(entry))(rt_argc - 1,
                                                                              rt_wargv + 1);
}
