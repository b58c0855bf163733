#include "paths/system_functions.h"

FARPROC find_kernel32_function(const char *name) {
  HMODULE kernel32 = GetModuleHandleA("Kernel32.dll");
  return kernel32 != nullptr ? GetProcAddress(kernel32, name) : nullptr;
}

// The casts go through void * because the compiler warns about casts between unrelated
// function types.
template <typename function> static function found_as(const char *name) {
  return reinterpret_cast<function>(reinterpret_cast<void *>(find_kernel32_function(name)));
}

add_dll_directory_function find_add_dll_directory(void) {
  return found_as<add_dll_directory_function>("AddDllDirectory");
}

module_file_name_function find_module_file_name(void) {
  return found_as<module_file_name_function>("K32GetModuleFileNameExW");
}

final_path_query find_final_path_query(void) {
  return found_as<final_path_query>("GetFinalPathNameByHandleW");
}

HMODULE load_system_library(const wchar_t *name) {
  typedef UINT(WINAPI * system_directory_query)(LPWSTR path, UINT capacity);
  system_directory_query system_directory = found_as<system_directory_query>("GetSystemDirectoryW");
  wchar_t path[MAX_PATH + 64];
  UINT length = system_directory != nullptr ? system_directory(path, MAX_PATH) : 0;
  if (length == 0 || length >= MAX_PATH)
    return nullptr;
  path[length++] = L'\\';
  for (; *name != 0; ++name) {
    if (length + 1 >= sizeof path / sizeof path[0])
      return nullptr;
    path[length++] = *name;
  }
  path[length] = 0;
  return LoadLibraryExW(path, nullptr, 0);
}
