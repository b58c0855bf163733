// ensure_directory and ensure_parent_directories. The cache spares the file system a
// directory-creation call for every directory already made or found; it is seeded with the
// user's profile folder so that a walk upwards stops there without a system call. The seed
// takes the folder from the logon variable where it names one: asking the shell would load
// SHELL32 (about 30 ms under Wine) at the first directory, and a seed that differs from the
// shell's folder only costs a walk that reaches the real one a call.
#include "payload/directories.h"

#include "paths/bounded.h"
#include "paths/shell_folders.h"
#include "runtime/errors.h"
#include "runtime/runtime.h"
#include "runtime/win32.h"

enum : unsigned { directory_cache_capacity = 1024, directory_path_capacity = 4096 };

static wchar_t *directory_cache[directory_cache_capacity];
static unsigned directory_cache_count;

static void remember_directory(const wchar_t *path) {
  if (directory_cache_count >= directory_cache_capacity)
    return;
  wchar_t *copy = rt_wcsdup(path);
  // Without a copy the directory is simply not remembered; a later call asks the system again.
  if (copy != nullptr)
    directory_cache[directory_cache_count++] = copy;
}

// The profile folder without trailing backslashes, as {HOME} gives it.
static bool find_home_folder(wchar_t *home) {
  home[0] = 0;
  if (!append_folder_from_environment_first(home, CSIDL_PROFILE, directory_path_capacity))
    return false;
  size_t length = rt_wcslen(home);
  while (length > 0 && home[length - 1] == L'\\')
    home[--length] = 0;
  return true;
}

static void seed_directory_cache(void) {
  static const wchar_t home_spec[] = L"{HOME}";
  static wchar_t home[directory_path_capacity];
  if (!find_home_folder(home)) {
    // Writers at work may have met a failure of an earlier entry, which is the one to report.
    run_failure_hook();
    rt_print(RT_STDERR, "Error, couldn't runtime expand spec '%ls'.\n", home_spec);
    rt_abort();
  }
  remember_directory(home);
}

static bool is_cached(const wchar_t *path) {
  for (unsigned i = 0; i < directory_cache_count; ++i)
    if (rt_wcsequal(directory_cache[i], path))
      return true;
  return false;
}

bool ensure_directory(const wchar_t *path) {
  if (directory_cache_count == 0)
    seed_directory_cache();
  if (is_cached(path))
    return true;
  if (path[0] != 0 && path[1] == L':' && path[2] == 0)
    return true;
  if (!CreateDirectoryW(path, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return false;
  remember_directory(path);
  return true;
}

// Cuts `path` at its last backslash, looking from the end down to index 1 (index 0 is never a
// separator). Returns false when there is none.
static bool cut_at_last_separator(wchar_t *path) {
  size_t end = rt_wcslen(path);
  while (end > 1 && path[end - 1] != L'\\')
    --end;
  if (end <= 1)
    return false;
  path[end - 1] = 0;
  return true;
}

// Undoes the most recent cut: the zero that ends the string was a backslash.
static void restore_separator(wchar_t *path) {
  path[rt_wcslen(path)] = L'\\';
}

// Tries the directory that holds the file first; only when that fails does it walk upwards to
// the first level that exists (or can be made), then tries every failed level again on the way
// back down, and answers with the last attempt. This is the walk "make the parent, else make
// its parents and try the parent once more", unrolled: a loop instead of a recursion, because a
// name with hundreds of levels would otherwise need megabytes of stack.
bool ensure_parent_directories(const wchar_t *path) {
  // The main thread alone runs the entry loop, so one buffer serves every call.
  static wchar_t levels[directory_path_capacity];
  if (!copy_bounded(levels, path, directory_path_capacity))
    return false;
  unsigned failed_levels = 0;
  bool stopped_on_success = false;
  while (cut_at_last_separator(levels)) {
    if (ensure_directory(levels)) {
      stopped_on_success = true;
      break;
    }
    ++failed_levels;
  }
  bool result = true;
  for (unsigned level = failed_levels; level >= 1; --level) {
    if (stopped_on_success || level != failed_levels)
      restore_separator(levels);
    result = ensure_directory(levels);
  }
  return result;
}
