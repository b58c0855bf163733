#include "paths/shell_folders.h"

#include "paths/bounded.h"
#include "runtime/win32.h"

bool append_shell_folder(wchar_t *destination, int folder, size_t capacity) {
  wchar_t path[MAX_PATH];
  if (SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK)
    return false;
  return append_bounded(destination, path, capacity);
}
