#include "paths/system_functions.h"

#include "paths/bounded.h"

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

static HMODULE load_advapi32(void) {
  wchar_t path[MAX_PATH + 32];
  HMODULE kernel32 = GetModuleHandleA("Kernel32.dll");
  DWORD length = kernel32 != nullptr ? GetModuleFileNameW(kernel32, path, MAX_PATH) : 0;
  if (length == 0 || length >= MAX_PATH)
    return nullptr;
  while (length > 0 && path[length - 1] != L'\\')
    --length;
  path[length] = 0;
  if (length == 0 || !append_bounded(path, L"advapi32.dll", MAX_PATH + 32))
    return nullptr;
  return LoadLibraryExW(path, nullptr, 0);
}

FARPROC find_advapi32_function(const char *name) {
  static HMODULE advapi32;
  if (advapi32 == nullptr)
    advapi32 = load_advapi32();
  return advapi32 != nullptr ? GetProcAddress(advapi32, name) : nullptr;
}
