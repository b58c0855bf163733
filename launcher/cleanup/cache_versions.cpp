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

struct version_candidate {
  wchar_t name[MAX_PATH];
  unsigned long long time;
};

static version_candidate candidates[candidate_limit];
static unsigned candidate_count;
static wchar_t version_path[version_path_capacity];
static wchar_t aside_path[version_path_capacity];
static wchar_t version_lock_path[version_path_capacity];
static wchar_t record_path[version_path_capacity];
static wchar_t record_aside_path[version_path_capacity];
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

// Newest first, by the later of creation and last change (Wine reports the latter only).
static void add_candidate(const WIN32_FIND_DATAW &entry) {
  unsigned long long created = file_time(entry.ftCreationTime);
  unsigned long long changed = file_time(entry.ftLastWriteTime);
  unsigned long long time = created > changed ? created : changed;
  unsigned position = candidate_count;
  while (position > 0 && candidates[position - 1].time < time) {
    if (position < candidate_limit)
      candidates[position] = candidates[position - 1];
    --position;
  }
  if (position >= candidate_limit)
    return;
  if (rt_wformat(candidates[position].name, MAX_PATH, L"%ls", entry.cFileName) < 0)
    return;
  candidates[position].time = time;
  if (candidate_count < candidate_limit)
    ++candidate_count;
}

static void collect_candidates(const wchar_t *folder, const wchar_t *own_name) {
  candidate_count = 0;
  if (rt_wformat(version_path, version_path_capacity, L"%ls\\*", folder) < 0)
    return;
  HANDLE search = find_first_entry(version_path, &version_found);
  if (search == INVALID_HANDLE_VALUE)
    return;
  unsigned seen = 0;
  do {
    DWORD attributes = version_found.dwFileAttributes;
    bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                     (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    if (directory && is_version_directory_name(version_found.cFileName) &&
        rt_wcsicmp(version_found.cFileName, own_name) != 0)
      add_candidate(version_found);
  } while (++seen < folder_entry_limit && FindNextFileW(search, &version_found));
  FindClose(search);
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
  collect_candidates(folder, last_component(own_directory));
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
