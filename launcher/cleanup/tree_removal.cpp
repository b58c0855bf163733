// remove_directory_tree: a depth-first walk without recursion over one path buffer in the
// long-path form, so that neither the depth of a tree nor the length of its paths is limited by
// anything but the system's own limit of 32767 units.
//
// Every entry is deleted through a handle: opened without following a link, asked for its name,
// and marked for deletion only when that name is the root's name followed by the path below the
// root. Windows opens a link itself that way and reports the link's own name, so the link goes.
// Wine 8 opens every Unix symbolic link as its target (measured: DeleteFileW on a link to a file
// deleted the user's file, RemoveDirectoryW on a link to an empty folder deleted that folder,
// the links stayed) and reports the target's name, so such a link is left alone. The name is
// asked as the object's name (NtQueryObject), which costs Wine one call to its server where the
// file's name information costs two; with the open, the mark and the close a file costs four
// calls against DeleteFileW's two (bench/README.md has the times). No fewer keep the guard under
// Wine 8: a mark given with the open (FILE_DELETE_ON_CLOSE) stays when the name then shows a
// link's target, as taking it back does not undo it there, and whatever else a handle or the
// listing tells of a link (attributes, reparse tag, file id) is its target's, so the name is the
// one sign, and it must come before the mark. Helper threads that deleted the files of a
// directory beside the walk made it slower under Wine, whose server answers one call at a time:
// the walk keeps to one thread.
//
// Each directory is opened once: the handle that the check before entering it opens (with the
// rights to list it and to delete it, no link followed) stays open for the level, on a stack of
// kept_level_capacity handles. The level is listed through it (ntdll's NtQueryDirectoryFile)
// and, once empty, asked its name again and marked through it, so a directory moved away
// meanwhile stays. That costs Wine's server eight calls a directory (the open, its attributes,
// its name twice, two listing calls, the mark, the close) where a check that opened and closed,
// a search of its own and a delete that opened again cost thirteen (counted in a trace). Deeper
// levels, a system that refuses the open with those rights or runs out of handles, and an ntdll
// without the listing go the way of a file: a check that opens and closes, a listing that opens its
// own, a delete that opens again.
//
// Each directory is searched once: the search deletes the directory's files and links and notes
// its subdirectories on a stack of names shared by every level, and the walk goes down into
// them one after another. A directory whose subdirectories do not all fit on the stack is
// searched again once those noted are done, through a handle opened for that search: Wine keeps
// a handle's listing from its first search and only rewinds it, so the kept handle would bring
// back what was deleted (and the system's own search, which opens without delete sharing, is
// refused beside a kept handle: it serves only where ntdll has no listing, and then no handle is
// kept). What was deleted is gone by then; what could not be deleted comes back, and
// for subdirectories a count per level says how many of them, at the front of the search's
// order, to pass over. (Searching a directory again after each subdirectory instead lists a
// folder of n subdirectories n times: 31,000 entries for node_modules' 250.)
#include "launcher/cleanup/tree_removal.h"

#include "paths/bounded.h"
#include "paths/long_path_prefix.h"
#include "paths/system_functions.h"
#include "runtime/runtime.h"
#include "runtime/win32.h"

enum : unsigned {
  walk_path_capacity = 32768,
  // Every level adds a backslash and at least one unit to the path.
  walk_depth_capacity = walk_path_capacity / 2,
  // Subdirectory names waiting to be entered, each with its terminator and its length.
  pending_capacity = 65536,
  // Levels from the root down that may keep their directory's handle. node_modules' trees go
  // about twenty deep; a deeper level costs what it did before the handles were kept.
  kept_level_capacity = 64,
  // One listing call's answer: a few hundred entries.
  listing_capacity = 65536,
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
static union {
  FILE_NAME_INFO info;
  object_name object;
  unsigned char bytes[sizeof(object_name) + walk_path_capacity * sizeof(wchar_t)];
} reported_name;
// Looked up when a walk is set up; null where ntdll lacks it, and the file's name is asked.
static query_object_function query_object;
// Per level: the directory's own handle, opened when the walk went down into it; null for a
// level that has none (too deep, or the open with those rights refused).
static HANDLE kept_level[kept_level_capacity];
// ntdll's NtQueryDirectoryFile and what it answers for FileDirectoryInformation; looked up when
// a walk is set up, null where ntdll lacks it.
struct io_status {
  union {
    LONG status;
    void *pointer;
  };
  ULONG_PTR information;
};
typedef LONG(WINAPI *query_directory_function)(HANDLE, HANDLE, void *, void *, io_status *, void *,
                                               ULONG, int, BOOLEAN, void *, BOOLEAN);
enum : int { file_directory_information = 1 };
struct directory_entry {
  ULONG next_offset, file_index;
  LARGE_INTEGER creation, last_access, last_write, change, end_of_file, allocation;
  ULONG attributes, name_bytes;
  wchar_t name[1];
};
static query_directory_function query_directory;
alignas(8) static unsigned char listing[listing_capacity];
// The listing at hand: through listed_directory, a kept level's handle or one of the listing's
// own (listing_opened), or else through a search by path (listing_search).
static HANDLE listed_directory, listing_opened, listing_search;
static size_t listing_at;
static bool listing_left;
// The entry at hand, whichever way it was listed.
static WIN32_FIND_DATAW found;
static wchar_t next_directory[MAX_PATH];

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

static HANDLE open_walk_entry(DWORD access) {
  return CreateFileW(walk_path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The name the system reports for `entry`, in reported_name: `*length` units at `*name`; false
// when it cannot say. Wine fetches a handle's Unix descriptor from its server before it answers
// any question about a file, the file's name included, but not for the object's name. Windows
// names the object with its volume's device before the path, the file without; the root's name
// is asked the same way as every entry's, so either compares.
static bool report_name(HANDLE entry, const wchar_t **name, size_t *length) {
  if (query_object != nullptr) {
    ULONG written = 0;
    if (query_object(entry, object_name_information, &reported_name, sizeof reported_name,
                     &written) < 0 ||
        (reported_name.object.units == nullptr && reported_name.object.length != 0))
      return false;
    *name = reported_name.object.units;
    *length = reported_name.object.length / sizeof(wchar_t);
    return true;
  }
  if (!GetFileInformationByHandleEx(entry, FileNameInfo, &reported_name, sizeof reported_name))
    return false;
  *name = reported_name.info.FileName;
  *length = reported_name.info.FileNameLength / sizeof(wchar_t);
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

// Whether `entry` is the object at walk_path, by the name the file system reports for it: the
// root's name, then the path below the root.
static bool is_at_walk_path(HANDLE entry) {
  const wchar_t *name;
  size_t length;
  if (!report_name(entry, &name, &length))
    return false;
  // The root's own name ends where the reported one ends or goes on with a separator, so that
  // a sibling whose name only begins like the root's never counts as below it.
  if (length < root_name_length || (length > root_name_length && name[root_name_length] != L'\\'))
    return false;
  for (size_t i = 0; i < root_name_length; ++i)
    if (name[i] != root_name[i])
      return false;
  return same_below_root(name + root_name_length, length - root_name_length,
                         walk_path + walk_root_length, walk_length - walk_root_length);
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

// The directory at walk_path, about to become level `depth`, opened to look at it: where the
// level may keep its handle (there is room, and ntdll lists through a handle) with the rights to
// list it and then mark it for deletion, and `kept` true; otherwise only to read its attributes.
static HANDLE open_level(unsigned depth, bool *kept) {
  HANDLE entry = INVALID_HANDLE_VALUE;
  if (depth < kept_level_capacity && query_directory != nullptr) {
    kept_level[depth] = nullptr;
    entry = open_walk_entry(DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES |
                            FILE_WRITE_ATTRIBUTES);
    if (entry == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
      entry = open_walk_entry(DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES);
  }
  *kept = entry != INVALID_HANDLE_VALUE;
  return *kept ? entry : open_walk_entry(FILE_READ_ATTRIBUTES);
}

// The handle of open_level stays as kept_level[depth] when it was opened to be kept and the
// directory proved fit to walk; otherwise it is closed.
static void keep_level_or_close(unsigned depth, HANDLE entry, bool kept, bool fit) {
  if (kept && fit)
    kept_level[depth] = entry;
  else
    CloseHandle(entry);
}

// Only a directory that is what it claims to be is entered: not a link, and where it was found.
static bool can_enter_walk_entry(unsigned depth) {
  bool kept = false;
  HANDLE entry = open_level(depth, &kept);
  if (entry == INVALID_HANDLE_VALUE)
    return false;
  bool plain = handle_is_plain_directory(entry) && is_at_walk_path(entry);
  keep_level_or_close(depth, entry, kept, plain);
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

// Deletes the entry at walk_path (a file, a link, or a directory that is empty by now).
static bool delete_walk_entry(void) {
  HANDLE entry = open_walk_entry(DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
  // Without the right to change its attributes, it may still be deleted if it is not read-only.
  if (entry == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
    entry = open_walk_entry(DELETE | FILE_READ_ATTRIBUTES);
  if (entry == INVALID_HANDLE_VALUE)
    return false;
  // The mark takes effect when the last handle closes: this one, unless another process has the
  // file open with delete sharing.
  bool deleted = is_at_walk_path(entry) && mark_for_deletion(entry);
  CloseHandle(entry);
  return deleted;
}

// Deletes the directory of level `depth`, at walk_path and empty by now, through its kept handle
// where it has one. Its name is asked again: it may have been moved since the walk went in.
static bool delete_level(unsigned depth) {
  if (depth >= kept_level_capacity || kept_level[depth] == nullptr)
    return delete_walk_entry();
  HANDLE entry = kept_level[depth];
  kept_level[depth] = nullptr;
  bool deleted = is_at_walk_path(entry) && mark_for_deletion(entry);
  CloseHandle(entry);
  return deleted;
}

// A walk that ends early (its budget spent) leaves levels open.
static void close_kept_levels(void) {
  for (unsigned depth = 0; depth < kept_level_capacity; ++depth)
    if (kept_level[depth] != nullptr) {
      CloseHandle(kept_level[depth]);
      kept_level[depth] = nullptr;
    }
}

// One call's worth of the listing of listed_directory; false when there is no more.
static bool fetch_listing(void) {
  io_status io = {};
  LONG status = query_directory(listed_directory, nullptr, nullptr, nullptr, &io, listing,
                                sizeof listing, file_directory_information, FALSE, nullptr, FALSE);
  listing_at = 0;
  listing_left = status >= 0 && io.information != 0;
  return listing_left;
}

// The next entry of the listing into `found`; false when there is none.
static bool take_listed(void) {
  if (!listing_left && !fetch_listing())
    return false;
  const directory_entry *entry = reinterpret_cast<const directory_entry *>(listing + listing_at);
  size_t length = entry->name_bytes / sizeof(wchar_t);
  // The file system's names are at most 255 units; a longer one is cut, and then opens nothing.
  if (length >= MAX_PATH)
    length = MAX_PATH - 1;
  for (size_t i = 0; i < length; ++i)
    found.cFileName[i] = entry->name[i];
  found.cFileName[length] = 0;
  found.dwFileAttributes = entry->attributes;
  if (entry->next_offset == 0 || listing_at + entry->next_offset >= sizeof listing)
    listing_left = false;
  else
    listing_at += entry->next_offset;
  return true;
}

// Begins the listing of the directory at walk_path, its first entry in `found`: through the
// level's kept handle on its first search, through a handle of its own otherwise (ntdll's
// listing), or by a search where ntdll has none. False when it lists nothing.
static bool first_listed(unsigned depth, bool again) {
  listed_directory = listing_opened = nullptr;
  listing_search = INVALID_HANDLE_VALUE;
  if (query_directory != nullptr) {
    if (!again && depth < kept_level_capacity && kept_level[depth] != nullptr) {
      listed_directory = kept_level[depth];
    } else {
      HANDLE opened = open_walk_entry(FILE_LIST_DIRECTORY);
      if (opened == INVALID_HANDLE_VALUE)
        return false;
      listed_directory = listing_opened = opened;
    }
    listing_left = false;
    return take_listed();
  }
  if (!append_walk_name(L"*"))
    return false;
  listing_search = find_first_entry(walk_path, &found);
  cut_walk_name();
  return listing_search != INVALID_HANDLE_VALUE;
}

static bool next_listed(void) {
  if (listed_directory != nullptr)
    return take_listed();
  return FindNextFileW(listing_search, &found) != 0;
}

static void end_listing(void) {
  if (listing_search != INVALID_HANDLE_VALUE)
    FindClose(listing_search);
  listing_search = INVALID_HANDLE_VALUE;
  if (listing_opened != nullptr)
    CloseHandle(listing_opened);
  listed_directory = listing_opened = nullptr;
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
// spent. `again` for a level searched before.
static bool clear_level(unsigned depth, bool again, unsigned long *budget) {
  pending_start[depth] = pending_top;
  pending_overflowed[depth] = false;
  if (!first_listed(depth, again)) {
    end_listing();
    return true;
  }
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
      delete_walk_entry();
      cut_walk_name();
    }
  } while (next_listed());
  end_listing();
  return !stopped;
}

// Goes down into `name` below walk_path when it may be entered; false, with walk_path as it
// was and the subdirectory counted as kept, otherwise.
static bool enter_subdirectory(unsigned depth, const wchar_t *name) {
  if (depth + 1 < walk_depth_capacity && append_walk_name(name)) {
    if (can_enter_walk_entry(depth + 1))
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
  bool search = true, again = false;
  for (;;) {
    bool noted_none = false;
    if (search) {
      if (!clear_level(depth, again, budget))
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
      again = false;
      continue;
    }
    search = again = pending_overflowed[depth];
    if (search)
      continue;
    bool deleted = delete_level(depth);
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
  query_object = reinterpret_cast<query_object_function>(
      reinterpret_cast<void *>(find_ntdll_function("NtQueryObject")));
  query_directory = reinterpret_cast<query_directory_function>(
      reinterpret_cast<void *>(find_ntdll_function("NtQueryDirectoryFile")));
  bool kept = false;
  HANDLE root = open_level(0, &kept);
  if (root == INVALID_HANDLE_VALUE)
    return false;
  const wchar_t *name = nullptr;
  size_t length = 0;
  bool named = handle_is_plain_directory(root) && report_name(root, &name, &length) &&
               length < walk_path_capacity;
  keep_level_or_close(0, root, kept, named);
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
  if (long_form && set_up_root())
    walk_tree(budget);
  close_kept_levels();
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
