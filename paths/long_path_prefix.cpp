#include "paths/long_path_prefix.h"

#include "paths/bounded.h"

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
    copy_bounded(path, path + 6, capacity);
    path[0] = L'\\';
  }
}
