// remove_directory_tree: a depth-first walk without recursion over one path buffer in the
// long-path form, so that neither the depth of a tree nor the length of its paths is limited by
// anything but the system's own limit of 32767 units.
//
// Every entry is deleted through a handle: opened without following a link, asked for its name,
// and marked for deletion only when that name is the root's name followed by the path below the
// root. Windows opens a link itself that way and reports the link's own name, so the link goes.
// Wine 8 opens every Unix symbolic link as its target (measured: DeleteFileW on a link to a file
// deleted the user's file, RemoveDirectoryW on a link to an empty folder deleted that folder,
// the links stayed) and reports the target's name, so such a link is left alone.
//
// Only one search handle is open at a time, and each directory is searched once: the search
// deletes the directory's files and links and notes its subdirectories on a stack of names
// shared by every level, and the walk goes down into them one after another. A directory whose
// subdirectories do not all fit on the stack is searched again once those noted are done. What
// was deleted is gone by then; what could not be deleted comes back, and for subdirectories a
// count per level says how many of them, at the front of the search's order, to pass over.
// (Searching a directory again after each subdirectory instead lists a folder of n
// subdirectories n times: 31,000 entries for node_modules' 250.)
//
// A file costs four calls to Wine's server (open, name, mark, close) against DeleteFileW's two,
// and the server answers one call at a time, so a walk on one thread waits for it most of the
// time. Once an attempt has met more than a few files, up to three helper threads delete them:
// the walk lists and puts each file's path on a ring of fixed slots, the helpers take them off
// and delete them as the walk would; a file whose path is longer than a slot, or that finds the
// ring full, the walk deletes itself. Before it deletes a directory, searches one again, or ends,
// the walk waits until every file it handed over is done, so directories still go after their
// files and what a second search finds is only what could not be deleted. Only the walk spends
// the budget and counts kept directories. An attempt whose helpers cannot be started deletes on
// its own thread.
#include "launcher/cleanup/tree_removal.h"

#include "paths/bounded.h"
#include "paths/long_path_prefix.h"
#include "payload/entry_writers.h"
#include "runtime/runtime.h"
#include "runtime/win32.h"

enum : unsigned {
  walk_path_capacity = 32768,
  // Every level adds a backslash and at least one unit to the path.
  walk_depth_capacity = walk_path_capacity / 2,
  // Subdirectory names waiting to be entered, each with its terminator and its length.
  pending_capacity = 65536,
  // Beyond three helpers beside the walk, the server's queue is the limit (see bench/README.md).
  removal_helper_limit = 3,
  // Files an attempt meets before it starts its helpers: a sweep's leftover or a clean-up's
  // retry among held files deletes fewer than this, and a thread costs more than a file.
  helper_start_files = 48,
  queue_slots = 256,
  // Units of a path a slot holds, with its terminator; longer ones stay with the walk.
  queue_path_capacity = 1024,
  helper_stack_bytes = 64 * 1024,
};

// The console handler's thread may delete while the main thread does; attempts take turns, so
// one set of the state below serves every thread.
static volatile LONG walk_claimed;
// The long form of the entry at hand, walk_length units; the root is its first walk_root_length.
static wchar_t walk_path[walk_path_capacity];
static size_t walk_length, walk_root_length;
// The root's name as a handle on it reports it: what every entry's reported name begins with.
// It also holds the root's full path while the walk is set up.
static wchar_t root_name[walk_path_capacity];
static size_t root_name_length;
// Per level on the way down: how many of its subdirectories could not be deleted this attempt.
// They come first in every later search of the level, since those before them have gone.
static unsigned kept_directories[walk_depth_capacity];
// Per level: where its noted subdirectories begin on the stack, and whether its search found
// more than the stack had room for (noted are always the first ones in the search's order).
static unsigned pending_start[walk_depth_capacity];
static bool pending_overflowed[walk_depth_capacity];
static wchar_t pending[pending_capacity];
static unsigned pending_top;
// What ntdll's NtQueryObject answers for ObjectNameInformation: the name's length and room in
// bytes, and where its units are (in the same buffer, after this).
struct object_name {
  unsigned short length, capacity;
  wchar_t *units;
};
typedef LONG(WINAPI *query_object_function)(HANDLE, int, void *, ULONG, ULONG *);
enum : int { object_name_information = 1 };
union reported_name_buffer {
  FILE_NAME_INFO info;
  object_name object;
  unsigned char bytes[sizeof(object_name) + walk_path_capacity * sizeof(wchar_t)];
};
// A helper's reported names: one longer than a slot's path cannot be that path's.
union helper_name_buffer {
  FILE_NAME_INFO info;
  object_name object;
  unsigned char bytes[sizeof(object_name) + queue_path_capacity * sizeof(wchar_t)];
};
// Null where ntdll lacks it; looked up once per attempt.
static query_object_function query_object;
static reported_name_buffer reported_name;
static WIN32_FIND_DATAW found;
static wchar_t next_directory[MAX_PATH];

// The ring of files handed to the helpers, under queue_lock. Slots from queue_taken up to
// queue_added (counts that only grow during an attempt) wait; a slot is in use from its adding
// until its file is done, and queue_unfinished counts those in use.
struct queued_file {
  bool in_use;
  size_t length;
  wchar_t path[queue_path_capacity];
};
static SRWLOCK queue_lock = SRWLOCK_INIT;
static CONDITION_VARIABLE queue_filled = CONDITION_VARIABLE_INIT;
static CONDITION_VARIABLE queue_drained = CONDITION_VARIABLE_INIT;
static queued_file queue[queue_slots];
static unsigned queue_added, queue_taken, queue_unfinished;
static bool queue_closing, walk_waiting;
static HANDLE helpers[removal_helper_limit];
static helper_name_buffer helper_names[removal_helper_limit];
static unsigned helper_count;
static bool helpers_tried;
static unsigned files_met;

HANDLE find_first_entry(const wchar_t *pattern, WIN32_FIND_DATAW *data) {
  HANDLE search = FindFirstFileExW(pattern, FindExInfoBasic, data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (search != INVALID_HANDLE_VALUE || GetLastError() != ERROR_INVALID_PARAMETER)
    return search;
  return FindFirstFileExW(pattern, FindExInfoStandard, data, FindExSearchNameMatch, nullptr, 0);
}

static void claim_walk(void) {
  while (InterlockedCompareExchange(&walk_claimed, 1, 0) != 0)
    Sleep(1);
}

static void release_walk(void) {
  InterlockedExchange(&walk_claimed, 0);
}

static bool append_walk_name(const wchar_t *name) {
  size_t length = rt_wcslen(name);
  if (walk_length + 1 + length >= walk_path_capacity)
    return false;
  walk_path[walk_length] = L'\\';
  copy_bounded(walk_path + walk_length + 1, name, walk_path_capacity - walk_length - 1);
  walk_length += 1 + length;
  return true;
}

// Names never hold a backslash, so the last one is where the last append began.
static void cut_walk_name(void) {
  while (walk_length > walk_root_length && walk_path[walk_length - 1] != L'\\')
    --walk_length;
  if (walk_length > walk_root_length)
    --walk_length;
  walk_path[walk_length] = 0;
}

static bool is_dot_name(const wchar_t *name) {
  return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

static HANDLE open_entry(const wchar_t *path, DWORD access) {
  return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                     nullptr);
}

static HANDLE open_walk_entry(DWORD access) {
  return open_entry(walk_path, access);
}

// The name the system reports for `entry`, asked into `buffer` of `size` bytes: `*length` units
// at `*name`; false when it cannot say (or the name is longer than that). The object's name
// costs Wine one call to its server, the file's name (GetFileInformationByHandleEx) two: Wine
// fetches the handle's Unix descriptor first for any information about a file. Windows names
// the object with its volume's device before the path, the file without; the root's name is
// asked the same way as every entry's, so either compares.
static bool report_name(HANDLE entry, void *buffer, DWORD size, const wchar_t **name,
                        size_t *length) {
  if (query_object != nullptr) {
    ULONG written = 0;
    if (query_object(entry, object_name_information, buffer, size, &written) < 0)
      return false;
    const object_name *object = static_cast<const object_name *>(buffer);
    *name = object->units;
    *length = object->length / sizeof(wchar_t);
    return object->units != nullptr || object->length == 0;
  }
  if (!GetFileInformationByHandleEx(entry, FileNameInfo, buffer, size))
    return false;
  const FILE_NAME_INFO *info = static_cast<const FILE_NAME_INFO *>(buffer);
  *name = info->FileName;
  *length = info->FileNameLength / sizeof(wchar_t);
  return true;
}

// The end of the path component that starts at `start`, and where it ends without its trailing
// dots and blanks.
static size_t component_end(const wchar_t *path, size_t start, size_t length, size_t *trimmed) {
  size_t end = start;
  while (end < length && path[end] != L'\\')
    ++end;
  *trimmed = end;
  while (*trimmed > start && (path[*trimmed - 1] == L'.' || path[*trimmed - 1] == L' '))
    --*trimmed;
  return end;
}

// Compares two paths below the root component by component, without the components' trailing
// dots and blanks: Wine reports a directory that it lists as "name." as "name". Whatever such a
// comparison lets through still lies below the root, which is compared exactly.
static bool same_below_root(const wchar_t *reported, size_t reported_length,
                            const wchar_t *expected, size_t expected_length) {
  size_t at_reported = 0, at_expected = 0;
  for (;;) {
    size_t reported_trimmed, expected_trimmed;
    size_t reported_end = component_end(reported, at_reported, reported_length, &reported_trimmed);
    size_t expected_end = component_end(expected, at_expected, expected_length, &expected_trimmed);
    if (reported_trimmed - at_reported != expected_trimmed - at_expected)
      return false;
    for (size_t i = 0; i < reported_trimmed - at_reported; ++i)
      if (reported[at_reported + i] != expected[at_expected + i])
        return false;
    bool reported_done = reported_end == reported_length;
    bool expected_done = expected_end == expected_length;
    if (reported_done || expected_done)
      return reported_done && expected_done;
    at_reported = reported_end + 1;
    at_expected = expected_end + 1;
  }
}

// Whether `entry` is the object at `path` (the long form of `length` units, below the root), by
// the name the file system reports for it, into `*buffer` of `size` bytes: the root's name, then
// the path below the root.
static bool is_at_path(HANDLE entry, const wchar_t *path, size_t length, void *buffer, DWORD size) {
  const wchar_t *name;
  size_t reported_length;
  if (!report_name(entry, buffer, size, &name, &reported_length))
    return false;
  // The root's own name ends where the reported one ends or goes on with a separator, so that
  // a sibling whose name only begins like the root's never counts as below it.
  if (reported_length < root_name_length ||
      (reported_length > root_name_length && name[root_name_length] != L'\\'))
    return false;
  for (size_t i = 0; i < root_name_length; ++i)
    if (name[i] != root_name[i])
      return false;
  return same_below_root(name + root_name_length, reported_length - root_name_length,
                         path + walk_root_length, length - walk_root_length);
}

static bool is_at_walk_path(HANDLE entry) {
  return is_at_path(entry, walk_path, walk_length, &reported_name, sizeof reported_name);
}

static bool is_plain_directory(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

static bool handle_is_plain_directory(HANDLE entry) {
  FILE_BASIC_INFO basic;
  return GetFileInformationByHandleEx(entry, FileBasicInfo, &basic, sizeof basic) &&
         is_plain_directory(basic.FileAttributes);
}

// Only a directory that is what it claims to be is entered: not a link, and where it was found.
static bool can_enter_walk_entry(void) {
  HANDLE entry = open_walk_entry(FILE_READ_ATTRIBUTES);
  if (entry == INVALID_HANDLE_VALUE)
    return false;
  bool plain = handle_is_plain_directory(entry) && is_at_walk_path(entry);
  CloseHandle(entry);
  return plain;
}

static bool clear_read_only(HANDLE entry) {
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(entry, FileBasicInfo, &basic, sizeof basic) ||
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0)
    return false;
  // Times of zero leave the times as they are.
  basic.CreationTime.QuadPart = 0;
  basic.LastAccessTime.QuadPart = 0;
  basic.LastWriteTime.QuadPart = 0;
  basic.ChangeTime.QuadPart = 0;
  basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (basic.FileAttributes == 0)
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic) != 0;
}

static bool mark_for_deletion(HANDLE entry) {
  FILE_DISPOSITION_INFO disposition = {TRUE};
  if (SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof disposition))
    return true;
  if (GetLastError() != ERROR_ACCESS_DENIED || !clear_read_only(entry))
    return false;
  return SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof disposition) !=
         0;
}

// Deletes the entry at `path` of `length` units (a file, a link, or a directory that is empty by
// now), asking its name into `*buffer` of `size` bytes.
static bool delete_entry(const wchar_t *path, size_t length, void *buffer, DWORD size) {
  HANDLE entry = open_entry(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
  // Without the right to change its attributes, it may still be deleted if it is not read-only.
  if (entry == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
    entry = open_entry(path, DELETE | FILE_READ_ATTRIBUTES);
  if (entry == INVALID_HANDLE_VALUE)
    return false;
  // The mark takes effect when the last handle closes: this one, unless another process has the
  // file open with delete sharing.
  bool deleted = is_at_path(entry, path, length, buffer, size) && mark_for_deletion(entry);
  CloseHandle(entry);
  return deleted;
}

static bool delete_walk_entry(void) {
  return delete_entry(walk_path, walk_length, &reported_name, sizeof reported_name);
}

// Takes the next waiting file off the ring, with queue_lock held; null when none waits.
static queued_file *take_queued_file(void) {
  if (queue_taken == queue_added)
    return nullptr;
  return &queue[queue_taken++ % queue_slots];
}

// With queue_lock held.
static void finish_queued_file(queued_file *file) {
  file->in_use = false;
  --queue_unfinished;
  if (walk_waiting)
    WakeConditionVariable(&queue_drained);
}

static DWORD WINAPI run_removal_helper(void *parameter) {
  helper_name_buffer *names = static_cast<helper_name_buffer *>(parameter);
  AcquireSRWLockExclusive(&queue_lock);
  for (;;) {
    queued_file *file = take_queued_file();
    if (file == nullptr) {
      if (queue_closing)
        break;
      SleepConditionVariableSRW(&queue_filled, &queue_lock, INFINITE, 0);
      continue;
    }
    ReleaseSRWLockExclusive(&queue_lock);
    delete_entry(file->path, file->length, names, sizeof *names);
    AcquireSRWLockExclusive(&queue_lock);
    finish_queued_file(file);
  }
  ReleaseSRWLockExclusive(&queue_lock);
  return 0;
}

static void start_helpers(void) {
  helpers_tried = true;
  unsigned processors = usable_processors();
  unsigned wanted = processors > removal_helper_limit ? removal_helper_limit : processors - 1;
  for (unsigned i = 0; i < wanted; ++i) {
    HANDLE thread =
        CreateThread(nullptr, helper_stack_bytes, run_removal_helper, &helper_names[helper_count],
                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr)
      break;
    helpers[helper_count++] = thread;
  }
}

// Waits until every file handed over is done, deleting waiting ones on this thread meanwhile.
static void wait_for_helpers(void) {
  if (helper_count == 0)
    return;
  AcquireSRWLockExclusive(&queue_lock);
  for (;;) {
    queued_file *file = take_queued_file();
    if (file != nullptr) {
      ReleaseSRWLockExclusive(&queue_lock);
      delete_entry(file->path, file->length, &reported_name, sizeof reported_name);
      AcquireSRWLockExclusive(&queue_lock);
      finish_queued_file(file);
      continue;
    }
    if (queue_unfinished == 0)
      break;
    walk_waiting = true;
    SleepConditionVariableSRW(&queue_drained, &queue_lock, INFINITE, 0);
    walk_waiting = false;
  }
  ReleaseSRWLockExclusive(&queue_lock);
}

static void stop_helpers(void) {
  wait_for_helpers();
  AcquireSRWLockExclusive(&queue_lock);
  queue_closing = true;
  WakeAllConditionVariable(&queue_filled);
  ReleaseSRWLockExclusive(&queue_lock);
  for (unsigned i = 0; i < helper_count; ++i) {
    WaitForSingleObject(helpers[i], INFINITE);
    CloseHandle(helpers[i]);
  }
  helper_count = 0;
  helpers_tried = false;
  queue_closing = false;
  queue_added = queue_taken = 0;
  files_met = 0;
}

// Hands the file at walk_path to a helper; false when it stays with the walk: no helpers, a
// path longer than a slot, or no free slot.
static bool hand_over_walk_entry(void) {
  if (!helpers_tried && ++files_met >= helper_start_files)
    start_helpers();
  if (helper_count == 0 || walk_length >= queue_path_capacity)
    return false;
  AcquireSRWLockExclusive(&queue_lock);
  queued_file *file = &queue[queue_added % queue_slots];
  bool vacant = !file->in_use;
  if (vacant) {
    // Nothing reads a slot that is not in use, so the copy needs no lock; it is made before
    // the slot is published.
    ReleaseSRWLockExclusive(&queue_lock);
    for (size_t i = 0; i <= walk_length; ++i)
      file->path[i] = walk_path[i];
    file->length = walk_length;
    AcquireSRWLockExclusive(&queue_lock);
    file->in_use = true;
    ++queue_added;
    ++queue_unfinished;
    WakeConditionVariable(&queue_filled);
  }
  ReleaseSRWLockExclusive(&queue_lock);
  return vacant;
}

// A name of at most MAX_PATH units; false when the stack is full.
static bool push_pending(const wchar_t *name) {
  size_t length = rt_wcslen(name);
  if (pending_top + length + 2 > pending_capacity)
    return false;
  for (size_t i = 0; i <= length; ++i)
    pending[pending_top + i] = name[i];
  pending[pending_top + length + 1] = static_cast<wchar_t>(length);
  pending_top += static_cast<unsigned>(length + 2);
  return true;
}

// Valid until the next push.
static const wchar_t *pop_pending(void) {
  unsigned length = pending[pending_top - 1];
  pending_top -= length + 2;
  return pending + pending_top;
}

// One search of the directory at walk_path: deletes its files and links and notes its
// subdirectories, but for the first kept_directories[depth] of them. The first one it could not
// note, should the stack be full before any, goes to next_directory. False when the budget is
// spent.
static bool clear_level(unsigned depth, unsigned long *budget) {
  pending_start[depth] = pending_top;
  pending_overflowed[depth] = false;
  if (!append_walk_name(L"*"))
    return true;
  HANDLE search = find_first_entry(walk_path, &found);
  cut_walk_name();
  if (search == INVALID_HANDLE_VALUE)
    return true;
  unsigned directories = 0;
  bool stopped = false;
  do {
    if (is_dot_name(found.cFileName))
      continue;
    if (*budget == 0) {
      stopped = true;
      break;
    }
    --*budget;
    if (is_plain_directory(found.dwFileAttributes)) {
      if (directories++ < kept_directories[depth] || pending_overflowed[depth])
        continue;
      if (!push_pending(found.cFileName)) {
        pending_overflowed[depth] = true;
        if (pending_top == pending_start[depth])
          copy_bounded(next_directory, found.cFileName, MAX_PATH);
      }
      continue;
    }
    if (append_walk_name(found.cFileName)) {
      if (!hand_over_walk_entry())
        delete_walk_entry();
      cut_walk_name();
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return !stopped;
}

// Goes down into `name` below walk_path when it may be entered; false, with walk_path as it
// was and the subdirectory counted as kept, otherwise.
static bool enter_subdirectory(unsigned depth, const wchar_t *name) {
  if (depth + 1 < walk_depth_capacity && append_walk_name(name)) {
    if (can_enter_walk_entry())
      return true;
    cut_walk_name();
  }
  ++kept_directories[depth];
  return false;
}

// Goes down into the level's next noted subdirectory; false when none is left.
static bool enter_next_pending(unsigned depth) {
  while (pending_top > pending_start[depth])
    if (enter_subdirectory(depth, pop_pending()))
      return true;
  return false;
}

static void walk_tree(unsigned long *budget) {
  unsigned depth = 0;
  kept_directories[0] = 0;
  pending_top = 0;
  bool search = true;
  for (;;) {
    bool noted_none = false;
    if (search) {
      if (!clear_level(depth, budget))
        return;
      noted_none = pending_top == pending_start[depth];
    }
    // A stack filled by the levels above leaves a level room for none of its own: it goes
    // down into one subdirectory at a time and is searched again after each.
    bool entered = noted_none && pending_overflowed[depth]
                       ? enter_subdirectory(depth, next_directory)
                       : enter_next_pending(depth);
    if (entered) {
      kept_directories[++depth] = 0;
      search = true;
      continue;
    }
    search = pending_overflowed[depth];
    // A directory is searched again, or deleted, once its files handed over are done.
    wait_for_helpers();
    if (search)
      continue;
    bool deleted = delete_walk_entry();
    if (depth == 0)
      return;
    cut_walk_name();
    --depth;
    if (!deleted)
      ++kept_directories[depth];
  }
}

// Puts the long form of `directory` in walk_path (its full path passes through root_name).
static bool make_long_form(const wchar_t *directory) {
  DWORD full = GetFullPathNameW(directory, walk_path_capacity, root_name, nullptr);
  if (full == 0 || full >= walk_path_capacity ||
      !add_long_path_prefix(walk_path, root_name, walk_path_capacity))
    return false;
  walk_length = walk_root_length = rt_wcslen(walk_path);
  return true;
}

// Puts the root's reported name in root_name. False when the tree is not to be walked: no such
// directory, a link in the root's place, or a root that ends in a separator (a drive's root),
// which would make every name below it differ from the reported one.
static bool set_up_root(void) {
  if (walk_length == 0 || walk_path[walk_length - 1] == L'\\')
    return false;
  DWORD attributes = GetFileAttributesW(walk_path);
  if (attributes == INVALID_FILE_ATTRIBUTES || !is_plain_directory(attributes))
    return false;
  HANDLE root = open_walk_entry(FILE_READ_ATTRIBUTES);
  if (root == INVALID_HANDLE_VALUE)
    return false;
  // ntdll is in every process: asking for it loads nothing.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  query_object = ntdll == nullptr
                     ? nullptr
                     : reinterpret_cast<query_object_function>(
                           reinterpret_cast<void *>(GetProcAddress(ntdll, "NtQueryObject")));
  const wchar_t *name = nullptr;
  size_t length = 0;
  bool named = handle_is_plain_directory(root) &&
               report_name(root, &reported_name, sizeof reported_name, &name, &length) &&
               length < walk_path_capacity;
  CloseHandle(root);
  if (!named)
    return false;
  root_name_length = length;
  for (size_t i = 0; i < root_name_length; ++i)
    root_name[i] = name[i];
  return true;
}

static bool names_directory(const wchar_t *path) {
  DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool remove_directory_tree(const wchar_t *directory, unsigned long *budget) {
  claim_walk();
  bool long_form = make_long_form(directory);
  if (long_form && set_up_root()) {
    walk_tree(budget);
    // A walk that ran out of budget may have files still handed over.
    stop_helpers();
  }
  if (long_form) {
    // A walk that ran out of budget stops deep in the tree.
    walk_length = walk_root_length;
    walk_path[walk_length] = 0;
  }
  // The long form reaches a directory at any length.
  bool remains = names_directory(long_form ? walk_path : directory);
  release_walk();
  return remains;
}
