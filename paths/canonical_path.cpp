#include "paths/canonical_path.h"

#include "paths/bounded.h"
#include "paths/long_path_prefix.h"
#include "paths/system_functions.h"
#include "runtime/errors.h"
#include "runtime/runtime.h"
#include "runtime/win32.h"

// The final path goes to a buffer of its own, so that a path that does not fit leaves the
// caller's buffer as it was. Returns false when the file cannot be opened.
static bool query_final_path(const wchar_t *path, wchar_t *final_path, DWORD capacity,
                             DWORD *length) {
  // No access and no backup semantics: links are followed and a directory cannot be opened.
  HANDLE file = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  // Looked up on every call: a system without it keeps the path as given.
  final_path_query query = find_final_path_query();
  *length = query != nullptr ? query(file, final_path, capacity, 0) : 0;
  CloseHandle(file);
  return true;
}

bool resolve_final_path(wchar_t *path, unsigned long capacity) {
  if (capacity == 0)
    return false;
  wchar_t *final_path = static_cast<wchar_t *>(allocate_or_exit(capacity * sizeof(wchar_t)));
  DWORD length = 0;
  bool opened = query_final_path(path, final_path, static_cast<DWORD>(capacity), &length);
  bool fits = opened && length < capacity;
  // A query that gave nothing is no failure: the path keeps its own text.
  if (fits && length > 0)
    copy_bounded(path, final_path, capacity);
  rt_free(final_path);
  if (fits)
    remove_long_path_prefix(path, capacity);
  return fits;
}

// The short form of `directory`, on the heap, or null with *available false when there is none
// (which is no failure). Null with *available true: it has `capacity` units or more. One query
// into a buffer of the caller's capacity: each query walks every component of the path, at
// four calls to Wine's server a component there.
static wchar_t *query_short_form(const wchar_t *directory, size_t capacity, bool *available) {
  DWORD units = capacity < 32768 ? static_cast<DWORD>(capacity) : 32768;
  wchar_t *short_form = static_cast<wchar_t *>(allocate_or_exit((units + 1) * sizeof(wchar_t)));
  // A successful answer is shorter than the buffer; a larger one is the size it would need.
  DWORD length = GetShortPathNameW(directory, short_form, units);
  *available = length != 0;
  if (length == 0 || length >= units) {
    rt_free(short_form);
    return nullptr;
  }
  return short_form;
}

static wchar_t *find_last_backslash(wchar_t *path) {
  wchar_t *last = nullptr;
  for (; *path != 0; ++path)
    if (*path == L'\\')
      last = path;
  return last;
}

// Writes the short form, a backslash and the component (when there is one), after checking
// that all of it fits, so that either the whole result is written or nothing.
static bool compose_short_path(wchar_t *path, size_t capacity, const wchar_t *short_form,
                               const wchar_t *component) {
  size_t needed = rt_wcslen(short_form) + 1;
  if (component != nullptr)
    needed += 1 + rt_wcslen(component);
  if (needed > capacity)
    return false;
  copy_bounded(path, short_form, capacity);
  if (component != nullptr) {
    append_bounded(path, L"\\", capacity);
    append_bounded(path, component, capacity);
  }
  return true;
}

enum shortening { shortened, no_short_form, cannot_shorten };

// `path` holds the directory part alone (or the whole path when it has no backslash).
static shortening shorten_split_path(wchar_t *path, size_t capacity, const wchar_t *component) {
  bool available = false;
  wchar_t *short_form = query_short_form(path, capacity, &available);
  if (short_form == nullptr)
    return available ? cannot_shorten : no_short_form;
  bool composed = compose_short_path(path, capacity, short_form, component);
  rt_free(short_form);
  return composed ? shortened : cannot_shorten;
}

bool shorten_directory_part(wchar_t *path, size_t capacity) {
  wchar_t *separator = find_last_backslash(path);
  if (separator == nullptr)
    return shorten_split_path(path, capacity, nullptr) != cannot_shorten;
  wchar_t *component = duplicate_or_exit(separator + 1);
  *separator = 0;
  shortening result = shorten_split_path(path, capacity, component);
  // Unless the short form was written over it, the path only needs its backslash back.
  if (result != shortened)
    *separator = L'\\';
  rt_free(component);
  return result != cannot_shorten;
}
