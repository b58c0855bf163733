// One GetFileAttributesExW per file: the cheapest question that the system answers with a
// file's size (no handle is opened).
#include "launcher/cache/entry_index.h"

#include "paths/bounded.h"
#include "runtime/runtime.h"
#include "runtime/win32.h"

enum : size_t { entry_name_units_most = 1023, index_path_capacity = 4096 };

static const unsigned char *index_start;
static size_t index_size;
static wchar_t index_path[index_path_capacity];

static wchar_t unit_at(const unsigned char *bytes, size_t offset) {
  return static_cast<wchar_t>(bytes[offset] | bytes[offset + 1] << 8);
}

static unsigned long long size_at(const unsigned char *bytes, size_t offset) {
  unsigned long long size = 0;
  for (int i = 7; i >= 0; --i)
    size = size << 8 | bytes[offset + i];
  return size;
}

// The units of the name at `offset`, its terminator not counted; false when it is not ended
// within the index or is too long.
static bool measure_name(const unsigned char *bytes, size_t size, size_t offset, size_t *units) {
  size_t count = 0;
  for (;;) {
    if (offset + 2 * count + 2 > size || count > entry_name_units_most)
      return false;
    if (unit_at(bytes, offset + 2 * count) == 0)
      break;
    ++count;
  }
  *units = count;
  return count <= entry_name_units_most;
}

bool entry_index_is_sound(const unsigned char *bytes, size_t size) {
  size_t offset = 0;
  for (;;) {
    size_t units = 0;
    if (!measure_name(bytes, size, offset, &units))
      return false;
    offset += 2 * units + 2;
    if (units == 0)
      return offset == size;
    if (offset + 8 > size)
      return false;
    offset += 8;
  }
}

bool find_entry_index(void) {
  HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(29), MAKEINTRESOURCEA(10));
  HGLOBAL loaded = found != nullptr ? LoadResource(nullptr, found) : nullptr;
  const void *start = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (start == nullptr)
    return false;
  const unsigned char *bytes = static_cast<const unsigned char *>(start);
  size_t size = SizeofResource(nullptr, found);
  if (!entry_index_is_sound(bytes, size))
    return false;
  index_start = bytes;
  index_size = size;
  return true;
}

// index_path: the directory, a backslash and the name of `units` units at `name`.
static bool compose_index_path(const wchar_t *directory, const unsigned char *name, size_t units) {
  if (!copy_bounded(index_path, directory, index_path_capacity))
    return false;
  size_t length = rt_wcslen(index_path);
  if (length + 1 + units >= index_path_capacity)
    return false;
  index_path[length++] = L'\\';
  for (size_t i = 0; i < units; ++i)
    index_path[length++] = unit_at(name, 2 * i);
  index_path[length] = 0;
  return true;
}

static bool file_has_size(const wchar_t *path, unsigned long long size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data))
    return false;
  if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  unsigned long long found =
      static_cast<unsigned long long>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  return found == size;
}

bool tree_matches_index(const unsigned char *bytes, size_t size, const wchar_t *directory) {
  size_t offset = 0;
  for (;;) {
    size_t units = 0;
    if (!measure_name(bytes, size, offset, &units))
      return false;
    if (units == 0)
      return true;
    const unsigned char *name = bytes + offset;
    offset += 2 * units + 2;
    if (!compose_index_path(directory, name, units) ||
        !file_has_size(index_path, size_at(bytes, offset)))
      return false;
    offset += 8;
  }
}

bool first_index_entry_path(const wchar_t *directory, wchar_t *destination, size_t capacity) {
  size_t units = 0;
  if (index_start == nullptr || !measure_name(index_start, index_size, 0, &units) || units == 0 ||
      !compose_index_path(directory, index_start, units))
    return false;
  return copy_bounded(destination, index_path, capacity);
}

bool tree_matches_entry_index(const wchar_t *directory) {
  return index_start != nullptr && tree_matches_index(index_start, index_size, directory);
}
