/*
 * Looks up system functions by name and hands them out as typed pointers, null when they cannot be
 * had. Kernel32 and ntdll are only asked for their handles, while shell32 is loaded on demand or
 * ahead of time on a thread. That thread and the lookup share the module pointer and the thread's
 * handle, and the lookup waits for the thread before it loads anything itself. The native path
 * conversion at the end is built on the ntdll lookup.
 */
#include "paths/system_functions.h"

#include "paths/bounded.h"

FARPROC find_kernel32_function(const char *name) {
  HMODULE kernel32 = GetModuleHandleA("Kernel32.dll");
  return kernel32 != nullptr ? GetProcAddress(kernel32, name) : nullptr;
}

HMODULE load_system_library(const wchar_t *name) {
  // Room for a folder of fewer than MAX_PATH units, a name of up to 31 units and the terminator.
  wchar_t path[MAX_PATH + 32];
  HMODULE kernel32 = GetModuleHandleA("Kernel32.dll");
  DWORD length = kernel32 != nullptr ? GetModuleFileNameW(kernel32, path, MAX_PATH) : 0;
  // GetModuleFileNameW returns 0 on failure and the full buffer size when it had to cut the path,
  // so both are refused.
  if (length == 0 || length >= MAX_PATH)
    return nullptr;
  // Keeps the last backslash: C:\Windows\System32\kernel32.dll goes from 32 units to 20, and the
  // name can follow directly.
  while (length > 0 && path[length - 1] != L'\\')
    --length;
  path[length] = 0;
  if (length == 0 || !append_bounded(path, name, MAX_PATH + 32))
    return nullptr;
  return LoadLibraryExW(path, nullptr, 0);
}

static HMODULE load_shell32(void) {
  return load_system_library(L"shell32.dll");
}

// Loaded once and never released. Two threads that race in find_shell32_function load it
// twice, which only raises its reference count: both get the same module.
static HMODULE volatile shell32;
// Taken by exchange: whichever thread takes it waits for the loader and closes the handle.
static HANDLE volatile shell32_loader;

static DWORD WINAPI load_shell32_on_thread(void *) {
  // Stored before the thread ends, so whoever has waited for the thread finds the result here;
  // null if the load failed.
  shell32 = load_shell32();
  return 0;
}

void begin_loading_shell32(void) {
  if (shell32 == nullptr && shell32_loader == nullptr)
    shell32_loader = CreateThread(nullptr, 0, load_shell32_on_thread, nullptr, 0, nullptr);
}

bool finish_loading_shell32(void) {
  HANDLE loader =
      InterlockedExchangePointer(const_cast<PVOID volatile *>(&shell32_loader), nullptr);
  if (loader == nullptr)
    return false;
  // Polled with a zero timeout before the real wait, since afterwards the thread has always ended
  // and the answer would be lost.
  bool running = WaitForSingleObject(loader, 0) == WAIT_TIMEOUT;
  WaitForSingleObject(loader, INFINITE);
  CloseHandle(loader);
  return running;
}

FARPROC find_shell32_function(const char *name) {
  if (shell32 == nullptr) {
    finish_loading_shell32();
    // Still null when no thread was started, its load failed, or another caller took the handle
    // first; this thread then loads the library itself.
    if (shell32 == nullptr)
      shell32 = load_shell32();
  }
  return shell32 != nullptr ? GetProcAddress(shell32, name) : nullptr;
}

// The casts go through void * because the compiler warns about casts between unrelated
// function types.
template <typename function> static function as_function(FARPROC found) {
  return reinterpret_cast<function>(reinterpret_cast<void *>(found));
}

add_dll_directory_function find_add_dll_directory(void) {
  return as_function<add_dll_directory_function>(find_kernel32_function("AddDllDirectory"));
}

module_file_name_function find_module_file_name(void) {
  return as_function<module_file_name_function>(find_kernel32_function("K32GetModuleFileNameExW"));
}

final_path_query find_final_path_query(void) {
  return as_function<final_path_query>(find_kernel32_function("GetFinalPathNameByHandleW"));
}

command_line_split_function find_command_line_split(void) {
  return as_function<command_line_split_function>(find_shell32_function("CommandLineToArgvW"));
}

folder_path_function find_folder_path(void) {
  return as_function<folder_path_function>(find_shell32_function("SHGetFolderPathW"));
}

FARPROC find_ntdll_function(const char *name) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr ? GetProcAddress(ntdll, name) : nullptr;
}

// UNICODE_STRING: lengths in bytes, the units not terminated.
struct counted_text {
  unsigned short length, capacity;
  wchar_t *units;
};
typedef BOOLEAN(NTAPI *native_path_conversion)(const wchar_t *path, counted_text *native,
                                               wchar_t **file_part, void *relative);

bool native_path_form(const wchar_t *path, wchar_t *destination, size_t capacity, size_t *units) {
  native_path_conversion convert =
      as_function<native_path_conversion>(find_ntdll_function("RtlDosPathNameToNtPathName_U"));
  counted_text native = {};
  if (convert == nullptr || !convert(path, &native, nullptr, nullptr))
    return false;
  size_t length = native.length / sizeof(wchar_t);
  bool fits = length < capacity;
  for (size_t i = 0; fits && i < length; ++i)
    destination[i] = native.units[i];
  // Both outputs are set only when the whole path fits; the conversion's buffer is released either
  // way.
  if (fits) {
    destination[length] = 0;
    *units = length;
  }
  // The conversion's buffer comes from the process heap.
  HeapFree(GetProcessHeap(), 0, native.units);
  return fits;
}
