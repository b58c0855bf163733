// System functions that the image does not import. KERNEL32's are those that only some of the
// systems the image declares (Windows Vista and later) have: they are looked up on each use, as
// the loader refuses an image whose import it cannot find before any of its code runs, so a
// static import would leave no room for a fallback. SHELL32's two are there on every system, but
// loading SHELL32 brings user32, gdi32 and more with it, which under Wine costs a process about
// 45 ms and 7 MiB: it is loaded from the system folder when a start first needs one of them (a
// parent builds its child's command line and seeds its directory cache from the profile folder;
// a child, or a start that runs from a ready cache, needs neither unless its directory spec
// names a shell folder).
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
// SHELL32's CommandLineToArgvW and SHGetFolderPathW.
typedef LPWSTR *(WINAPI *command_line_split_function)(LPCWSTR line, int *count);
typedef HRESULT(WINAPI *folder_path_function)(HWND owner, int folder, HANDLE token, DWORD flags,
                                              LPWSTR path);

// The function `name` of Kernel32.dll, or null when this system has none of that name.
FARPROC find_kernel32_function(const char *name);
// The function `name` of shell32.dll from the system folder, which the first call loads (by its
// full path, so that no search can find another file of its name) unless
// begin_loading_shell32's thread does (it then waits for that thread); null when it cannot be
// loaded or has no such function.
FARPROC find_shell32_function(const char *name);
// Loads shell32.dll on a thread of its own, for a process that will need it later and has other
// work to do meanwhile; nothing when it is loaded or loading already, or no thread can be had.
void begin_loading_shell32(void);
// Waits until that thread has ended, if one was started; true when it was still running. Call
// it before the process ends: a thread that is still loading libraries then is ended with it.
bool finish_loading_shell32(void);

add_dll_directory_function find_add_dll_directory(void);
module_file_name_function find_module_file_name(void);
final_path_query find_final_path_query(void);
command_line_split_function find_command_line_split(void);
folder_path_function find_folder_path(void);

// The system DLL `name` (a file name: L"user32.dll", at most 31 units) loaded by its full path
// in the system folder (the one that holds Kernel32.dll), so that no other folder is searched for
// it; null when it cannot be. For DLLs the image does not import, which only some starts need.
HMODULE load_system_library(const wchar_t *name);
// ntdll.dll's function `name`, or null. ntdll is in every process before its first code runs,
// so nothing is loaded.
FARPROC find_ntdll_function(const char *name);
// The native form of `path` as ntdll's calls take it (\??\C:\..., \??\UNC\server\...), made
// by ntdll's own conversion, into `destination` of `capacity` units with its terminator, and
// its length in *units. False when ntdll lacks the conversion, it refuses the path, or the
// result does not fit.
bool native_path_form(const wchar_t *path, wchar_t *destination, size_t capacity, size_t *units);
