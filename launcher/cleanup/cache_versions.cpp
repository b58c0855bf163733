#include "launcher/cleanup/cache_versions.h"

#include "launcher/cleanup/tree_removal.h"
#include "runtime/runtime.h"
#include "runtime/win32.h"

enum : unsigned {
  version_path_capacity = 4096,
  folder_entry_limit = 4096,
  candidate_limit = 64,
  removal_limit = 4,
  content_id_units = 16,
};

static version_entry candidates[candidate_limit];
static unsigned candidate_count;
static wchar_t version_path[version_path_capacity];
static wchar_t aside_path[version_path_capacity];
static wchar_t version_lock_path[version_path_capacity];
static wchar_t record_path[version_path_capacity];
static wchar_t record_aside_path[version_path_capacity];
static wchar_t pattern_path[version_path_capacity];
static WIN32_FIND_DATAW version_found;

static bool is_lower_hex(wchar_t unit) {
  return (unit >= L'0' && unit <= L'9') || (unit >= L'a' && unit <= L'f');
}

bool is_version_directory_name(const wchar_t *name) {
  size_t length = rt_wcslen(name);
  if (length < content_id_units + 2 || name[0] == L'~' ||
      name[length - content_id_units - 1] != L'-')
    return false;
  for (size_t i = length - content_id_units; i < length; ++i)
    if (!is_lower_hex(name[i]))
      return false;
  return true;
}

static unsigned long long file_time(const FILETIME &time) {
  return static_cast<unsigned long long>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

static const wchar_t *last_component(const wchar_t *path) {
  const wchar_t *last = path;
  for (const wchar_t *unit = path; *unit != 0; ++unit)
    if (*unit == L'\\')
      last = unit + 1;
  return last;
}

// Newest first, by the later of creation and last change (Wine reports the latter only); the
// oldest beyond `limit` are left out. `name` holds `units` units of the version's name.
static unsigned add_version(version_entry *entries, unsigned count, unsigned limit,
                            const WIN32_FIND_DATAW &entry, size_t units) {
  unsigned long long created = file_time(entry.ftCreationTime);
  unsigned long long changed = file_time(entry.ftLastWriteTime);
  unsigned long long time = created > changed ? created : changed;
  unsigned position = count;
  while (position > 0 && entries[position - 1].time < time) {
    if (position < limit)
      entries[position] = entries[position - 1];
    --position;
  }
  if (position >= limit || units >= MAX_PATH)
    return count;
  for (size_t i = 0; i < units; ++i)
    entries[position].name[i] = entry.cFileName[i];
  entries[position].name[units] = 0;
  entries[position].time = time;
  return count < limit ? count + 1 : count;
}

// Whether the entry found is one that list_versions takes, and how many units of its name are
// the version's.
static bool is_version_entry(const WIN32_FIND_DATAW &entry, const wchar_t *suffix,
                             const wchar_t *own_name, size_t *units) {
  DWORD attributes = entry.dwFileAttributes;
  bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || directory != (suffix == nullptr))
    return false;
  size_t length = rt_wcslen(entry.cFileName), suffix_units = suffix ? rt_wcslen(suffix) : 0;
  if (length <= suffix_units ||
      rt_wcsicmp(entry.cFileName + length - suffix_units, suffix ? suffix : L"") != 0)
    return false;
  wchar_t name[MAX_PATH];
  if (length - suffix_units >= MAX_PATH)
    return false;
  for (size_t i = 0; i < length - suffix_units; ++i)
    name[i] = entry.cFileName[i];
  name[length - suffix_units] = 0;
  *units = length - suffix_units;
  return is_version_directory_name(name) && rt_wcsicmp(name, own_name) != 0;
}

unsigned list_versions(const wchar_t *folder, const wchar_t *own_directory, const wchar_t *suffix,
                       version_entry *entries, unsigned limit) {
  if (rt_wformat(pattern_path, version_path_capacity, L"%ls\\*%ls", folder, suffix ? suffix : L"") <
      0)
    return 0;
  HANDLE search = find_first_entry(pattern_path, &version_found);
  if (search == INVALID_HANDLE_VALUE)
    return 0;
  const wchar_t *own_name = last_component(own_directory);
  unsigned count = 0, seen = 0;
  do {
    size_t units = 0;
    if (is_version_entry(version_found, suffix, own_name, &units))
      count = add_version(entries, count, limit, version_found, units);
  } while (++seen < folder_entry_limit && FindNextFileW(search, &version_found));
  FindClose(search);
  return count;
}

// Set aside while its .lock is held alone, so no start can begin to use it meanwhile; the
// lock file goes with the handle. The tree's record (.files) goes into the tree set aside and
// is deleted with it; a later version's start that reads it meanwhile finds no tree there to
// share files from, and one that has shared files already keeps them: the walk deletes names,
// and a file with another name stays under that one.
static bool set_version_aside(const wchar_t *folder, const wchar_t *name, unsigned number) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  long long time = static_cast<long long>(file_time(now)) + number;
  if (rt_wformat(version_path, version_path_capacity, L"%ls\\%ls", folder, name) < 0 ||
      rt_wformat(version_lock_path, version_path_capacity, L"%ls.lock", version_path) < 0 ||
      rt_wformat(aside_path, version_path_capacity, L"%ls\\~removing_%lu_%lld", folder,
                 static_cast<unsigned long>(GetCurrentProcessId()), time) < 0)
    return false;
  HANDLE alone = CreateFileW(version_lock_path, GENERIC_READ | DELETE, 0, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (alone == INVALID_HANDLE_VALUE)
    return false;
  bool moved = MoveFileExW(version_path, aside_path, 0) != 0;
  if (moved && rt_wformat(record_path, version_path_capacity, L"%ls.files", version_path) >= 0 &&
      rt_wformat(record_aside_path, version_path_capacity, L"%ls\\%ls.files", aside_path, name) >=
          0)
    MoveFileExW(record_path, record_aside_path, 0);
  CloseHandle(alone);
  return moved;
}

void remove_surplus_versions(const wchar_t *folder, const wchar_t *own_directory, unsigned keep) {
  if (keep == 0)
    return;
  candidate_count = list_versions(folder, own_directory, nullptr, candidates, candidate_limit);
  unsigned removed = 0;
  // This start's own version is one of those kept.
  for (unsigned i = keep - 1; i < candidate_count && removed < removal_limit; ++i) {
    if (!set_version_aside(folder, candidates[i].name, removed))
      continue;
    ++removed;
    unsigned long budget = unlimited_removal_budget;
    remove_directory_tree(aside_path, &budget);
  }
}
