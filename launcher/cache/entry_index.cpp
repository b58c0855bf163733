// One question per file: the cheapest that the system answers with a file's size (no handle is
// opened). Under Wine it costs 7-15 us a file, and a directory listing per folder, which gives
// every size at once, costs more (measured: 80-130 us a folder for its handle and 5-20 us an
// entry), so a large tree is checked on several threads, each asking after every n-th file:
// Wine answers the question without its server, and four threads take half the time of one;
// eight take 0.9 of four's on a tree of 16049 files (the threads contend inside Wine). The
// check runs on its threads while the caller does the start's other work, and ends when the
// caller asks for its answer.
// The question goes to ntdll's NtQueryFullAttributesFile with the directory's native path
// worked out once, which spares each file kernel32's conversion of its whole path; a name that
// the conversion would change (a '/', a '.' or '..' component, a trailing dot or space) and a
// path that is too long for it are asked through GetFileAttributesExW, as before, so that every
// name means what it meant when the tree was written.
#include "launcher/cache/entry_index.h"

#include "paths/bounded.h"
#include "paths/system_functions.h"
#include "payload/entry_writers.h"
#include "runtime/runtime.h"
#include "runtime/win32.h"

#include <winternl.h>

enum : size_t {
  entry_name_units_most = 1023,
  index_path_capacity = 4096,
  check_thread_limit = 8,
  // A thread's start costs about as much as checking this many files.
  files_per_check_thread = 256,
  // GetFileAttributesExW's limit: a longer path fails there, and so it must here.
  win32_path_units_most = MAX_PATH - 1,
};

// FILE_NETWORK_OPEN_INFORMATION, which mingw's winternl.h does not declare.
struct network_open_information {
  LARGE_INTEGER creation, last_access, last_write, change, allocation, end_of_file;
  ULONG attributes;
};
typedef LONG(NTAPI *full_attributes_query)(const OBJECT_ATTRIBUTES *object,
                                           network_open_information *information);

static const unsigned char *index_start;
static size_t index_size;
// One path buffer per check thread, and one for the main library's path, which a check under
// way does not touch.
static wchar_t index_paths[check_thread_limit][index_path_capacity];
static wchar_t first_entry_path[index_path_capacity];
// The checked directory's native path (\??\...), and one buffer per thread for a file's.
static wchar_t native_directory[index_path_capacity];
static size_t native_directory_units;
static wchar_t native_paths[check_thread_limit][index_path_capacity];
static full_attributes_query query_full_attributes;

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

// `path`: the directory, a backslash and the name of `units` units at `name`.
static bool compose_index_path(wchar_t *path, const wchar_t *directory, const unsigned char *name,
                               size_t units) {
  if (!copy_bounded(path, directory, index_path_capacity))
    return false;
  size_t length = rt_wcslen(path);
  if (length + 1 + units >= index_path_capacity)
    return false;
  path[length++] = L'\\';
  for (size_t i = 0; i < units; ++i)
    path[length++] = unit_at(name, 2 * i);
  path[length] = 0;
  return true;
}

static bool attributes_match(DWORD attributes, unsigned long long found, unsigned long long size) {
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  return found == size;
}

// *last_write: the file's last-write time, where the caller wants it.
static bool file_has_size(const wchar_t *path, unsigned long long size,
                          unsigned long long *last_write) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data))
    return false;
  unsigned long long found =
      static_cast<unsigned long long>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  if (last_write != nullptr)
    *last_write = static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32 |
                  data.ftLastWriteTime.dwLowDateTime;
  return attributes_match(data.dwFileAttributes, found, size);
}

// A component that ends in a dot covers '.' and '..'.
bool name_passes_unchanged(const unsigned char *name, size_t units) {
  wchar_t last = L'\\';
  for (size_t i = 0; i <= units; ++i) {
    wchar_t unit = i < units ? unit_at(name, 2 * i) : L'\\';
    if (unit == L'/')
      return false;
    // A component ends here: empty, or ending in a dot (which '.' and '..' do) or a space.
    if (unit == L'\\' && (last == L'\\' || last == L'.' || last == L' '))
      return false;
    last = unit;
  }
  return true;
}

// The directory's native path, for the native question; false (the question then goes through
// kernel32) when there is no such function or the path does not convert.
static bool prepare_native_directory(const wchar_t *directory) {
  FARPROC query = find_ntdll_function("NtQueryFullAttributesFile");
  native_directory_units = 0;
  query_full_attributes = reinterpret_cast<full_attributes_query>(reinterpret_cast<void *>(query));
  size_t units = 0;
  if (query == nullptr ||
      !native_path_form(directory, native_directory, index_path_capacity, &units))
    return false;
  native_directory_units = units;
  return true;
}

// The native question for the file `name` of `units` units below the prepared directory, in
// `path`; false with *asked false when it cannot be asked so.
static bool native_file_has_size(wchar_t *path, const unsigned char *name, size_t units,
                                 unsigned long long size, bool *asked,
                                 unsigned long long *last_write) {
  size_t length = native_directory_units;
  *asked =
      length > 0 && length + 1 + units < index_path_capacity && name_passes_unchanged(name, units);
  if (!*asked)
    return false;
  for (size_t i = 0; i < length; ++i)
    path[i] = native_directory[i];
  path[length++] = L'\\';
  for (size_t i = 0; i < units; ++i)
    path[length++] = unit_at(name, 2 * i);
  path[length] = 0;
  UNICODE_STRING native = {static_cast<USHORT>(length * sizeof(wchar_t)),
                           static_cast<USHORT>((length + 1) * sizeof(wchar_t)), path};
  OBJECT_ATTRIBUTES object = {};
  object.Length = sizeof object;
  object.ObjectName = &native;
  object.Attributes = OBJ_CASE_INSENSITIVE;
  network_open_information information;
  if (query_full_attributes(&object, &information) != 0)
    return false;
  if (last_write != nullptr)
    *last_write = static_cast<unsigned long long>(information.last_write.QuadPart);
  return attributes_match(information.attributes,
                          static_cast<unsigned long long>(information.end_of_file.QuadPart), size);
}

// One check thread's share of the work: every `stride`-th entry from entry `first` on.
struct tree_check {
  const unsigned char *bytes;
  size_t size;
  const wchar_t *directory;
  unsigned first;
  unsigned stride;
  wchar_t *path;
  wchar_t *native_path;
  // Shared by the threads of one check: set by the first that finds a file that does not match,
  // and the others stop at their next entry.
  volatile LONG *mismatch;
  // Where the caller wants them, each file's last-write time, by its place in the index.
  unsigned long long *last_writes;
};

// The check under way: begun by begin_tree_check, ended by finish_tree_check.
static tree_check checks[check_thread_limit];
static HANDLE check_threads[check_thread_limit];
static unsigned check_shares;
static volatile LONG check_mismatch;

static bool entry_file_matches(const tree_check *check, unsigned entry, const unsigned char *name,
                               size_t units, unsigned long long size) {
  if (!compose_index_path(check->path, check->directory, name, units))
    return false;
  unsigned long long *last_write =
      check->last_writes != nullptr ? &check->last_writes[entry] : nullptr;
  bool asked = false;
  if (rt_wcslen(check->path) <= win32_path_units_most) {
    bool matches = native_file_has_size(check->native_path, name, units, size, &asked, last_write);
    if (asked)
      return matches;
  }
  return file_has_size(check->path, size, last_write);
}

static void check_share(const tree_check *check) {
  size_t offset = 0;
  for (unsigned entry = 0; *check->mismatch == 0; ++entry) {
    size_t units = 0;
    if (!measure_name(check->bytes, check->size, offset, &units)) {
      InterlockedExchange(check->mismatch, 1);
      return;
    }
    if (units == 0)
      return;
    const unsigned char *name = check->bytes + offset;
    offset += 2 * units + 2;
    if (entry % check->stride == check->first &&
        !entry_file_matches(check, entry, name, units, size_at(check->bytes, offset)))
      InterlockedExchange(check->mismatch, 1);
    offset += 8;
  }
}

static DWORD WINAPI run_check_share(void *check) {
  check_share(static_cast<const tree_check *>(check));
  return 0;
}

static unsigned count_entries(const unsigned char *bytes, size_t size) {
  unsigned count = 0;
  size_t offset = 0, units = 0;
  while (measure_name(bytes, size, offset, &units) && units > 0) {
    ++count;
    offset += 2 * units + 2 + 8;
  }
  return count;
}

void begin_tree_check(const unsigned char *bytes, size_t size, const wchar_t *directory,
                      unsigned threads, unsigned long long *last_writes) {
  if (threads < 1)
    threads = 1;
  if (threads > check_thread_limit)
    threads = check_thread_limit;
  check_mismatch = 0;
  check_shares = threads;
  prepare_native_directory(directory);
  for (unsigned i = 0; i < threads; ++i)
    checks[i] = {bytes,      size,           directory,       i,
                 threads,    index_paths[i], native_paths[i], &check_mismatch,
                 last_writes};
  // Every share on a thread of its own, so that the caller is free meanwhile.
  for (unsigned i = 0; i < threads; ++i)
    check_threads[i] = CreateThread(nullptr, 0, run_check_share, &checks[i], 0, nullptr);
}

bool finish_tree_check(void) {
  // A thread that could not be had leaves its share to the calling thread.
  for (unsigned i = 0; i < check_shares; ++i)
    if (check_threads[i] == nullptr)
      check_share(&checks[i]);
  for (unsigned i = 0; i < check_shares; ++i)
    if (check_threads[i] != nullptr) {
      WaitForSingleObject(check_threads[i], INFINITE);
      CloseHandle(check_threads[i]);
      check_threads[i] = nullptr;
    }
  check_shares = 0;
  return check_mismatch == 0;
}

bool tree_matches_index(const unsigned char *bytes, size_t size, const wchar_t *directory,
                        unsigned threads) {
  begin_tree_check(bytes, size, directory, threads, nullptr);
  return finish_tree_check();
}

unsigned check_threads_for(unsigned files, unsigned processors) {
  unsigned threads = 1 + files / files_per_check_thread;
  if (threads > processors)
    threads = processors;
  if (threads > check_thread_limit)
    threads = check_thread_limit;
  return threads > 0 ? threads : 1;
}

bool first_index_entry_path(const wchar_t *directory, wchar_t *destination, size_t capacity) {
  size_t units = 0;
  if (index_start == nullptr || !measure_name(index_start, index_size, 0, &units) || units == 0 ||
      !compose_index_path(first_entry_path, directory, index_start, units))
    return false;
  return copy_bounded(destination, first_entry_path, capacity);
}

// Without an index there is nothing to check against: the check fails, on no thread.
static void begin_index_check(const wchar_t *directory, unsigned long long *last_writes) {
  check_shares = 0;
  check_mismatch = 1;
  if (index_start == nullptr)
    return;
  unsigned threads = check_threads_for(count_entries(index_start, index_size), usable_processors());
  begin_tree_check(index_start, index_size, directory, threads, last_writes);
}

void begin_entry_index_check(const wchar_t *directory) {
  begin_index_check(directory, nullptr);
}

bool list_entry_index_times(const wchar_t *directory, unsigned long long *last_writes) {
  begin_index_check(directory, last_writes);
  return finish_tree_check();
}

bool tree_matches_entry_index(const wchar_t *directory) {
  begin_entry_index_check(directory);
  return finish_tree_check();
}

const unsigned char *entry_index_bytes(size_t *size) {
  *size = index_size;
  return index_start;
}

unsigned entry_index_count(void) {
  return index_start != nullptr ? count_entries(index_start, index_size) : 0;
}

const unsigned char *find_entry_hashes(void) {
  HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(31), MAKEINTRESOURCEA(10));
  HGLOBAL loaded = found != nullptr ? LoadResource(nullptr, found) : nullptr;
  const void *start = loaded != nullptr ? LockResource(loaded) : nullptr;
  unsigned long long expected =
      static_cast<unsigned long long>(entry_hash_bytes) * entry_index_count();
  if (start == nullptr || expected == 0 || SizeofResource(nullptr, found) != expected)
    return nullptr;
  return static_cast<const unsigned char *>(start);
}
