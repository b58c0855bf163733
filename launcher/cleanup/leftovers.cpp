// sweep_leftover_directories runs in the parent once the child has started, so the application
// does not wait for it. It first looks (one search of the folder, the owners asked one by one),
// then takes one snapshot of the processes for children that outlived a killed parent, and only
// then deletes: every owner was found gone before the snapshot, so no child of theirs can start
// after it.
#include "launcher/cleanup/leftovers.h"

#include "launcher/cleanup/tree_removal.h"
#include "paths/bounded.h"
#include "paths/long_path_prefix.h"
#include "paths/run_directory_name.h"
#include "runtime/runtime.h"
#include "runtime/win32.h"

#include <tlhelp32.h>

enum : unsigned { sweep_path_capacity = 8192, search_prefix_capacity = MAX_PATH };

struct leftover {
  wchar_t name[MAX_PATH];
  run_directory_name parsed;
  process_facts owner;
  bool in_use;
};

static leftover leftovers[sweep_directory_limit];
static unsigned leftover_count;
// The folder that holds the extraction directory, in the long form, and behind it the name at
// hand (the search pattern, then each leftover's name).
static wchar_t sweep_path[sweep_path_capacity];
static size_t folder_length;
static wchar_t full_path[sweep_path_capacity];
static wchar_t search_prefix[search_prefix_capacity];
static WIN32_FIND_DATAW found;

bool owner_is_gone(process_facts owner, unsigned long long name_time,
                   unsigned long long directory_time) {
  if (owner.presence == process_absent)
    return true;
  if (owner.presence == process_unknown)
    return false;
  return owner.created > name_time && owner.created > directory_time;
}

bool may_be_child_of_start(process_facts process, process_facts owner,
                           unsigned long long name_time) {
  if (process.presence == process_absent)
    return false;
  if (process.presence == process_unknown)
    return true;
  if (process.created < name_time)
    return false;
  return !(owner.presence == process_running && process.created >= owner.created);
}

static unsigned long long ticks(FILETIME time) {
  return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

static process_facts look_up_process(DWORD process_id) {
  process_facts facts = {process_unknown, 0};
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (process == nullptr) {
    // Only an id that no process has gives this; "access denied" means that one runs.
    if (GetLastError() == ERROR_INVALID_PARAMETER)
      facts.presence = process_absent;
    return facts;
  }
  DWORD exit_code = 0;
  FILETIME created, ended, kernel, user;
  // A process that has ended stays openable while anyone holds a handle on it.
  if (GetExitCodeProcess(process, &exit_code) && exit_code != STILL_ACTIVE) {
    facts.presence = process_absent;
  } else if (GetProcessTimes(process, &created, &ended, &kernel, &user)) {
    facts.presence = process_running;
    facts.created = ticks(created);
  }
  CloseHandle(process);
  return facts;
}

// sweep_path becomes the folder of `extraction_directory` in the long form; `own_name` points at
// the directory's own name in full_path. False when there is no folder to sweep.
static bool find_folder(const wchar_t *extraction_directory, const wchar_t **own_name) {
  DWORD full = GetFullPathNameW(extraction_directory, sweep_path_capacity, full_path, nullptr);
  if (full == 0 || full >= sweep_path_capacity ||
      !add_long_path_prefix(sweep_path, full_path, sweep_path_capacity))
    return false;
  size_t length = rt_wcslen(sweep_path);
  while (length > 0 && sweep_path[length - 1] != L'\\')
    --length;
  if (length < 2)
    return false;
  *own_name = full_path + rt_wcslen(full_path) - (rt_wcslen(sweep_path) - length);
  folder_length = length - 1;
  sweep_path[folder_length] = 0;
  return true;
}

static bool set_name(const wchar_t *name) {
  sweep_path[folder_length] = 0;
  return append_bounded(sweep_path, L"\\", sweep_path_capacity) &&
         append_bounded(sweep_path, name, sweep_path_capacity);
}

static bool is_plain_directory(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Takes a found entry as a leftover when it is a directory of the form whose owner is gone.
// False when the owner limit is reached.
static bool consider_entry(const wchar_t *component, const wchar_t *own_name,
                           unsigned *owners_asked) {
  run_directory_name parsed;
  if (!is_plain_directory(found.dwFileAttributes) ||
      !read_run_directory_name(component, found.cFileName, &parsed) ||
      rt_wcsequal(found.cFileName, own_name))
    return true;
  if (*owners_asked >= sweep_owner_limit)
    return false;
  ++*owners_asked;
  process_facts owner = look_up_process(parsed.process_id);
  if (!owner_is_gone(owner, parsed.start_time, ticks(found.ftCreationTime)))
    return true;
  leftover *entry = &leftovers[leftover_count++];
  copy_bounded(entry->name, found.cFileName, MAX_PATH);
  entry->parsed = parsed;
  entry->owner = owner;
  entry->in_use = false;
  return true;
}

static void find_leftovers(const wchar_t *component, const wchar_t *own_name) {
  leftover_count = 0;
  if (!run_directory_search_prefix(component, search_prefix, search_prefix_capacity) ||
      !append_bounded(search_prefix, L"*", search_prefix_capacity) || !set_name(search_prefix))
    return;
  HANDLE search = find_first_entry(sweep_path, &found);
  if (search == INVALID_HANDLE_VALUE)
    return;
  unsigned entries = 0, owners_asked = 0;
  do {
    if (++entries > sweep_entry_limit || !consider_entry(component, own_name, &owners_asked))
      break;
  } while (leftover_count < sweep_directory_limit && FindNextFileW(search, &found));
  FindClose(search);
}

static void mark_child(const PROCESSENTRY32W &process) {
  for (unsigned i = 0; i < leftover_count; ++i) {
    leftover *entry = &leftovers[i];
    if (entry->in_use || entry->parsed.process_id != process.th32ParentProcessID)
      continue;
    entry->in_use = may_be_child_of_start(look_up_process(process.th32ProcessID), entry->owner,
                                          entry->parsed.start_time);
  }
}

// A directory whose start may still have a child counts as in use; without a snapshot, all do.
static void mark_leftovers_in_use(void) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W process;
  process.dwSize = sizeof process;
  bool listed = snapshot != INVALID_HANDLE_VALUE && Process32FirstW(snapshot, &process);
  for (bool more = listed; more; more = Process32NextW(snapshot, &process))
    mark_child(process);
  if (snapshot != INVALID_HANDLE_VALUE)
    CloseHandle(snapshot);
  if (!listed)
    for (unsigned i = 0; i < leftover_count; ++i)
      leftovers[i].in_use = true;
}

void sweep_leftover_directories(const wchar_t *extraction_directory, const wchar_t *spec) {
  const wchar_t *component = last_spec_component(spec);
  const wchar_t *own_name = nullptr;
  run_directory_name own;
  // The own directory must be of the form too, or the spec is not the one that named it.
  if (!find_folder(extraction_directory, &own_name) ||
      !read_run_directory_name(component, own_name, &own))
    return;
  find_leftovers(component, own_name);
  if (leftover_count == 0)
    return;
  mark_leftovers_in_use();
  unsigned long budget = sweep_removal_budget;
  for (unsigned i = 0; i < leftover_count && budget > 0; ++i)
    if (!leftovers[i].in_use && set_name(leftovers[i].name))
      remove_directory_tree(sweep_path, &budget);
}
