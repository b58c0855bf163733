/*
 * Strips or adds the long-path prefix by looking at a path's leading units alone, without asking
 * the file system.
 */
#include "paths/long_path_prefix.h"

#include "paths/bounded.h"
#include "runtime/runtime.h"

static bool starts_with(const wchar_t *text, const wchar_t *prefix) {
  for (; *prefix != 0; ++text, ++prefix)
    if (*text != *prefix)
      return false;
  return true;
}

void remove_long_path_prefix(wchar_t *path, size_t capacity) {
  // Index 4 is not examined, but it must be inside the string for index 5 to be read at all.
  if (starts_with(path, L"\\\\?\\") && path[4] != 0 && path[5] == L':')
    copy_bounded(path, path + 4, capacity);
  if (starts_with(path, L"\\\\?\\UNC\\")) {
    // Index 6 is the C of UNC: "\\?\UNC\srv" becomes "C\srv", and overwriting that C gives
    // "\\srv".
    copy_bounded(path, path + 6, capacity);
    path[0] = L'\\';
  }
}

bool add_long_path_prefix(wchar_t *destination, const wchar_t *path, size_t capacity) {
  const wchar_t *prefix = nullptr;
  const wchar_t *rest = path;
  // Must come first: "\\?\" would also pass the UNC test below and gain a second prefix.
  if (starts_with(path, L"\\\\?\\") || starts_with(path, L"\\\\.\\")) {
    prefix = L"";
  } else if (path[0] != 0 && path[1] == L':' && path[2] == L'\\') {
    prefix = L"\\\\?\\";
  } else if (path[0] == L'\\' && path[1] == L'\\' && path[2] != 0 && path[2] != L'\\') {
    prefix = L"\\\\?\\UNC\\";
    rest = path + 2;
  } else {
    return false;
  }
  size_t prefix_length = rt_wcslen(prefix);
  // Checked before either copy, so failure writes nothing; "C:\a" gives 4 + 4 units and needs
  // capacity 9 for the terminator.
  if (prefix_length + rt_wcslen(rest) >= capacity)
    return false;
  copy_bounded(destination, prefix, capacity);
  copy_bounded(destination + prefix_length, rest, capacity - prefix_length);
  return true;
}
