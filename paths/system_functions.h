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

// SHELL32, whose two functions only some starts need (a parent builds its child's command line
// and seeds its directory cache from the profile folder; a child, or a start that runs from a
// cache, needs neither unless its directory spec names a shell folder), is loaded from the
// system folder on first use instead of imported: loading it brings user32, gdi32 and more
// with it, which under Wine costs a start about 20-30 ms.
typedef LPWSTR *(WINAPI *command_line_split_function)(LPCWSTR line, int *count);
typedef HRESULT(WINAPI *folder_path_function)(HWND owner, int folder, HANDLE token, DWORD flags,
                                              LPWSTR path);

// The function `name` of Kernel32.dll, or null when this system has none of that name.
FARPROC find_kernel32_function(const char *name);
// The function `name` of the system's shell32.dll, loaded on the first call; null when it
// cannot be loaded or has no such function.
FARPROC find_shell32_function(const char *name);

add_dll_directory_function find_add_dll_directory(void);
module_file_name_function find_module_file_name(void);
final_path_query find_final_path_query(void);
command_line_split_function find_command_line_split(void);
folder_path_function find_folder_path(void);
