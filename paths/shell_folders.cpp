/*
 * Appends a shell folder's path to the caller's string, taking it from a logon variable or from
 * SHELL32. One process-wide flag decides whether append_shell_folder tries the variable first; the
 * other public function always does. Only when the variable does not serve does control pass on to
 * the shell's function, which is looked up at that moment.
 */
#include "paths/shell_folders.h"

#include "paths/bounded.h"
#include "paths/environment.h"
#include "paths/system_functions.h"
#include "runtime/runtime.h"
#include "runtime/win32.h"

static bool shell_folders_from_environment;

void take_shell_folders_from_environment(void) {
  shell_folders_from_environment = true;
}

// A drive path or a UNC path: a relative one would depend on the current directory.
static bool names_existing_directory(const wchar_t *path) {
  // The tests run left to right, so a short string is not read past its terminator. C:\Users
  // passes; C:Users and \Users do not, and are refused without a system call.
  bool full = (path[0] != 0 && path[1] == L':' && path[2] == L'\\') ||
              (path[0] == L'\\' && path[1] == L'\\');
  DWORD attributes = full ? GetFileAttributesW(path) : INVALID_FILE_ATTRIBUTES;
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

static const char *logon_variable(int folder) {
  switch (folder) {
  case CSIDL_PROFILE:
    return "USERPROFILE";
  case CSIDL_LOCAL_APPDATA:
    return "LOCALAPPDATA";
  default:
    return nullptr;
  }
}

// 1: appended; 0: the variable does not serve, ask the shell; -1: it serves but does not fit.
static int append_logon_folder(wchar_t *destination, int folder, size_t capacity) {
  const char *name = logon_variable(folder);
  wchar_t *value = name != nullptr ? get_environment_variable(name) : nullptr;
  int result = 0;
  if (value != nullptr && names_existing_directory(value))
    result = append_bounded(destination, value, capacity) ? 1 : -1;
  rt_free(value);
  return result;
}

static bool append_folder_from_shell(wchar_t *destination, int folder, size_t capacity) {
  // SHGetFolderPathW is told no length and may fill MAX_PATH units, so this buffer must not be
  // smaller.
  wchar_t path[MAX_PATH];
  folder_path_function folder_path = find_folder_path();
  if (folder_path == nullptr ||
      folder_path(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK)
    return false;
  return append_bounded(destination, path, capacity);
}

bool append_folder_from_environment_first(wchar_t *destination, int folder, size_t capacity) {
  int logon = append_logon_folder(destination, folder, capacity);
  // -1 is final too: a folder that does not fit fails the call instead of giving way to the
  // shell's.
  if (logon != 0)
    return logon > 0;
  return append_folder_from_shell(destination, folder, capacity);
}

bool append_shell_folder(wchar_t *destination, int folder, size_t capacity) {
  if (shell_folders_from_environment)
    return append_folder_from_environment_first(destination, folder, capacity);
  return append_folder_from_shell(destination, folder, capacity);
}
