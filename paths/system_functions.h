// KERNEL32 functions that only some of the systems the image declares (Windows Vista and later)
// have. They are looked up on each use instead of imported: the loader refuses an image whose
// import it cannot find before any of its code runs, so a static import would leave no room
// for a fallback.
#pragma once

#include "runtime/win32.h"

// Windows 8, or Windows 7 and Vista with KB2533623 (which also brings the
// LOAD_LIBRARY_SEARCH_* flags of LoadLibraryExW).
typedef DLL_DIRECTORY_COOKIE(WINAPI *add_dll_directory_function)(PCWSTR directory);
// Windows 7 and later (KERNEL32's copy of psapi.dll's GetModuleFileNameExW).
typedef DWORD(WINAPI *module_file_name_function)(HANDLE process, HMODULE module, LPWSTR path,
                                                 DWORD capacity);
// Windows Vista and later.
typedef DWORD(WINAPI *final_path_query)(HANDLE file, LPWSTR path, DWORD length, DWORD flags);

// The function `name` of Kernel32.dll, or null when this system has none of that name.
FARPROC find_kernel32_function(const char *name);

add_dll_directory_function find_add_dll_directory(void);
module_file_name_function find_module_file_name(void);
final_path_query find_final_path_query(void);

// Advapi32.dll's function `name`, or null. The library is loaded on the first call, by its full
// path in the system folder (the one that holds Kernel32.dll), so that no other folder is
// searched for it; the image does not import it.
FARPROC find_advapi32_function(const char *name);
