// Which earlier tree: the newest record (by the later of its creation and last-write time, the
// moment its tree was put in place) beside a version directory of the folder, of up to a few tried,
// whose tree this start may share from and whose record is sound. One tree, not several: an update
// shares with the version before it, which holds what it shared from the one before that.
//
// Per entry of the new index, worked out before the entry loop on its thread: whether that
// tree's record has a file of the same name (unit for unit), size and hash, and the last-write
// time it gave it. The writers link such files ahead of the entry loop (payload/entry_writers.h)
// when the name means the same file below either tree (no '/', '.' or '..', no trailing dot or
// space) and the file there still lists with that size and last-write time and is a plain file
// (not read-only, so that removing either tree never has to change it): a file written in place
// since its tree was made ready is written anew. The link is made after that look, so a write
// that comes between them reaches both trees, as every later write into a shared file does (the
// guide says so). The entry loop passes over an entry's data only where the payload's entry at
// that place has the index's name and size; a payload that strays from its index writes its
// own files from there on (and a linked file at the name of one of them refuses its open).
#include "launcher/cache/shared_files.h"

#include "launcher/cache/entry_index.h"
#include "launcher/cache/tree_record.h"
#include "launcher/cleanup/cache_versions.h"
#include "launcher/package/package_settings.h"
#include "paths/bounded.h"
#include "payload/entry_writers.h"
#include "payload/extraction_state.h"
#include "payload/protected_directory.h"
#include "runtime/runtime.h"
#include "runtime/win32.h"

enum : unsigned {
  shared_path_capacity = 4096,
  // The most entries of one directory that a writer links one after another: a directory of
  // thousands still goes on every writer.
  run_entries_most = 8,
  // Records looked at, newest first, and of those the trees tried.
  candidate_limit = 8,
  tried_limit = 4,
};
// A record larger than this is not read: an index of hundreds of thousands of files.
static constexpr unsigned long long record_bytes_most = 64ull << 20;

// Per entry of the new index: where its name is and its size; where the earlier tree's file of
// the same name, size and hash may be shared, the last-write time the record gives it (0:
// nothing to share), and whether this start linked it.
struct shared_entry {
  size_t name_offset;
  size_t units;
  unsigned long long size;
  unsigned long long share_time;
  bool linked;
  // Where the name's directory ends (0: none), whether the entry before is in another
  // directory, and for the first entry of a run (entry_sharing's run_end) the entry after it.
  size_t directory_units;
  bool first_in_directory;
  unsigned run_end;
};

static const unsigned char *new_index;
static size_t new_index_size;
static const unsigned char *new_hashes;
static unsigned new_count;
static wchar_t source_tree[shared_path_capacity];
static size_t source_tree_units;
// The earlier tree, held open without delete sharing while the entry loop shares from it.
static HANDLE source_hold = INVALID_HANDLE_VALUE;
static version_entry candidates[candidate_limit];
static wchar_t record_path[shared_path_capacity];
// The record of the tree this start made, once made.
static unsigned char *own_record;
static size_t own_record_size;
static shared_entry *shared;

bool may_share_from(bool protects, bool labels_kept, bool tree_protected, bool record_protected) {
  if (protects)
    return !labels_kept || (tree_protected && record_protected);
  return !tree_protected;
}

static wchar_t unit_at(const unsigned char *bytes, size_t offset) {
  return static_cast<wchar_t>(bytes[offset] | bytes[offset + 1] << 8);
}

static unsigned long long file_time(const FILETIME &time) {
  return static_cast<unsigned long long>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

// The whole of the open record `file` into memory from the heap; null when it cannot be read
// or is too large.
static unsigned char *read_record(HANDLE file, size_t *size) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file, &information))
    return nullptr;
  unsigned long long bytes =
      static_cast<unsigned long long>(information.nFileSizeHigh) << 32 | information.nFileSizeLow;
  if (bytes == 0 || bytes > record_bytes_most)
    return nullptr;
  unsigned char *record = static_cast<unsigned char *>(rt_alloc(static_cast<size_t>(bytes)));
  size_t at = 0;
  while (record != nullptr && at < bytes) {
    DWORD read = 0;
    if (!ReadFile(file, record + at, static_cast<DWORD>(bytes - at), &read, nullptr) || read == 0) {
      rt_free(record);
      return nullptr;
    }
    at += read;
  }
  *size = at;
  return record;
}

// Whether entries `a` and `b` lie in the same directory, by their names.
static bool same_directory(const shared_entry &a, const shared_entry &b) {
  if (a.directory_units != b.directory_units)
    return false;
  for (size_t i = 0; i < a.directory_units; ++i)
    if (unit_at(new_index, a.name_offset + 2 * i) != unit_at(new_index, b.name_offset + 2 * i))
      return false;
  return true;
}

// The table's names and sizes from the new index, nothing to share yet, and its runs: the
// entries of one directory that follow each other, at most run_entries_most at a time. False
// without memory.
static bool lay_out_entries(void) {
  shared = static_cast<shared_entry *>(rt_alloc(new_count * sizeof(shared_entry)));
  if (shared == nullptr)
    return false;
  size_t offset = 0;
  unsigned run_start = 0;
  for (unsigned entry = 0; entry < new_count; ++entry) {
    size_t units = 0, directory_units = 0;
    for (; unit_at(new_index, offset + 2 * units) != 0; ++units)
      if (unit_at(new_index, offset + 2 * units) == L'\\')
        directory_units = units;
    unsigned long long size = 0;
    for (int i = 7; i >= 0; --i)
      size = size << 8 | new_index[offset + 2 * units + 2 + i];
    shared_entry &it = shared[entry];
    it = {offset, units, size, 0, false, directory_units, true, entry + 1};
    it.first_in_directory = entry == 0 || !same_directory(shared[entry - 1], it);
    if (it.first_in_directory || entry - run_start == run_entries_most)
      run_start = entry;
    shared[run_start].run_end = entry + 1;
    offset += 2 * units + 2 + 8;
  }
  return true;
}

// entry_sharing's run_end.
static uint64_t shared_run_end(uint64_t index) {
  return index < new_count ? shared[index].run_end : index + 1;
}

// Per entry of the new index, what the record `bytes` lets it share; false when it lets none
// share anything (the start then writes every file as a start without an earlier tree does).
static bool match_entries(const unsigned char *bytes, size_t size) {
  uint64_t count = 0;
  if (!tree_record_is_sound(bytes, size, &count))
    return false;
  size_t slot_count = record_table_slot_count(count);
  uint32_t *slots = static_cast<uint32_t *>(rt_alloc(slot_count * sizeof(uint32_t)));
  record_table table;
  bool filled = slots != nullptr && fill_record_table(&table, bytes, size, slots, slot_count);
  bool any = false;
  // The first entry (the main library, or the program) is never shared: this version's every
  // start maps it, and a file that a process has mapped cannot lose any of its names, so the
  // earlier tree could not be removed while this version runs.
  for (unsigned entry = 1; filled && entry < new_count; ++entry) {
    shared_entry &it = shared[entry];
    const unsigned char *name = new_index + it.name_offset;
    record_file file;
    bool same = name_passes_unchanged(name, it.units) &&
                find_record_file(&table, name, it.units, &file) && file.size == it.size;
    for (size_t i = 0; same && i < entry_hash_bytes; ++i)
      same = file.hash[i] == new_hashes[entry * entry_hash_bytes + i];
    it.share_time = same ? file.last_write : 0;
    any = any || same;
  }
  rt_free(slots);
  return filled && any;
}

// Tries the version `name` of `folder`: its tree held, the rule of may_share_from, its record
// read and matched.
static bool take_source_tree(const wchar_t *folder, const wchar_t *name, bool protects,
                             bool labels_kept) {
  if (rt_wformat(source_tree, shared_path_capacity, L"%ls\\%ls", folder, name) < 0 ||
      rt_wformat(record_path, shared_path_capacity, L"%ls.files", source_tree) < 0)
    return false;
  HANDLE tree = CreateFileW(source_tree, FILE_READ_ATTRIBUTES | READ_CONTROL,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (tree == INVALID_HANDLE_VALUE)
    return false;
  HANDLE record = CreateFileW(record_path, GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION information;
  bool labels_matter = !protects || labels_kept;
  bool usable = record != INVALID_HANDLE_VALUE && GetFileInformationByHandle(tree, &information) &&
                (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                may_share_from(protects, labels_kept, labels_matter && object_is_protected(tree),
                               protects && labels_kept && object_is_protected(record));
  size_t size = 0;
  unsigned char *bytes = usable ? read_record(record, &size) : nullptr;
  if (record != INVALID_HANDLE_VALUE)
    CloseHandle(record);
  bool matched = bytes != nullptr && match_entries(bytes, size);
  rt_free(bytes);
  if (!matched) {
    CloseHandle(tree);
    return false;
  }
  source_hold = tree;
  source_tree_units = rt_wcslen(source_tree);
  return true;
}

// The last-write time of the file at `path` when it is a plain file (not a directory, a link
// or read-only) of the entry's size; 0 otherwise.
static unsigned long long listed_time(const wchar_t *path, const shared_entry &entry) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data))
    return 0;
  DWORD unfit = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY;
  unsigned long long size =
      static_cast<unsigned long long>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  return (data.dwFileAttributes & unfit) == 0 && size == entry.size
             ? file_time(data.ftLastWriteTime)
             : 0;
}

// `directory`, a backslash and the entry's name into `path` (half the scratch); false when it
// does not fit.
static bool compose_entry_path(wchar_t *path, const wchar_t *directory, size_t directory_units,
                               const shared_entry &entry) {
  if (directory_units + 1 + entry.units >= link_scratch_capacity / 2)
    return false;
  for (size_t i = 0; i < directory_units; ++i)
    path[i] = directory[i];
  path[directory_units] = L'\\';
  for (size_t i = 0; i < entry.units; ++i)
    path[directory_units + 1 + i] = unit_at(new_index, entry.name_offset + 2 * i);
  path[directory_units + 1 + entry.units] = 0;
  return true;
}

// Makes the directory above `path` and those above it that are missing (the extraction
// directory too, which a start that does not protect it leaves to its first file), as the entry
// loop would; on a writer's thread, so without its cache.
static bool make_parent_directory(wchar_t *path) {
  size_t cut = rt_wcslen(path);
  while (cut > 0 && path[cut] != L'\\')
    --cut;
  if (cut == 0)
    return false;
  path[cut] = 0;
  bool made = CreateDirectoryW(path, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
  if (!made && GetLastError() == ERROR_PATH_NOT_FOUND && make_parent_directory(path))
    made = CreateDirectoryW(path, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
  path[cut] = L'\\';
  return made;
}

// Set once a link is refused for a reason that holds for every file of the volume (a file
// system without hard links, another volume): the start stops trying, and writes the rest.
static volatile LONG links_refused;

static bool refuses_links(DWORD error) {
  return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SAME_DEVICE ||
         error == ERROR_NOT_SUPPORTED;
}

// entry_sharing's link: entry `index`'s file from the earlier tree, where it may be shared.
static bool link_shared_file(uint64_t index, wchar_t *scratch) {
  if (index >= new_count || shared[index].share_time == 0 || links_refused != 0)
    return false;
  shared_entry &entry = shared[index];
  wchar_t *target = scratch, *source = scratch + link_scratch_capacity / 2;
  size_t root_units = rt_wcslen(extraction_directory);
  if (!compose_entry_path(target, extraction_directory, root_units, entry) ||
      !compose_entry_path(source, source_tree, source_tree_units, entry) ||
      listed_time(source, entry) != entry.share_time)
    return false;
  // The first entry of its directory makes the directory (an attempt to link there first
  // would cost what the link does); every other one, whose directory another writer may not
  // have made yet, makes it only when the link finds none.
  if (entry.first_in_directory && entry.directory_units > 0)
    make_parent_directory(target);
  bool linked = CreateHardLinkW(target, source, nullptr) != FALSE;
  if (!linked && GetLastError() == ERROR_PATH_NOT_FOUND && make_parent_directory(target))
    linked = CreateHardLinkW(target, source, nullptr) != FALSE;
  if (!linked && refuses_links(GetLastError()))
    InterlockedExchange(&links_refused, 1);
  entry.linked = linked;
  return linked;
}

// entry_sharing's matches: the payload's entry at `index` is the index's.
static bool entry_is_indexed(uint64_t index, const wchar_t *name, uint64_t size) {
  // (Only asked of an entry whose file was linked.)
  const shared_entry &entry = shared[index];
  for (size_t i = 0; i < entry.units; ++i)
    if (name[i] != unit_at(new_index, entry.name_offset + 2 * i))
      return false;
  return name[entry.units] == 0 && size == entry.size;
}

void prepare_shared_files(const wchar_t *cache_folder, const wchar_t *own_directory, bool protects,
                          bool labels_kept) {
  new_index = entry_index_bytes(&new_index_size);
  new_count = entry_index_count();
  new_hashes = package_shares_files() ? find_entry_hashes() : nullptr;
  if (new_hashes == nullptr || !lay_out_entries())
    return;
  unsigned candidate_count =
      list_versions(cache_folder, own_directory, L".files", candidates, candidate_limit);
  for (unsigned i = 0; i < candidate_count && i < tried_limit; ++i)
    if (take_source_tree(cache_folder, candidates[i].name, protects, labels_kept)) {
      entry_sharing sharing = {new_count, link_shared_file, entry_is_indexed, shared_run_end};
      share_entry_files(&sharing);
      return;
    }
}

void end_shared_files(void) {
  end_entry_file_sharing();
  if (source_hold != INVALID_HANDLE_VALUE)
    CloseHandle(source_hold);
  source_hold = INVALID_HANDLE_VALUE;
}

// A linked file keeps its place in this tree's record only while it still lists as the earlier
// record gave it: a write into the earlier tree's file between the look and the link, which
// reaches this tree too, leaves it out (a time of 0, which no listing gives).
bool make_tree_record(const wchar_t *directory) {
  if (shared == nullptr)
    return false;
  unsigned long long *times =
      static_cast<unsigned long long *>(rt_alloc(new_count * sizeof(unsigned long long)));
  size_t size = tree_record_size(new_index, new_index_size);
  own_record = static_cast<unsigned char *>(rt_alloc(size));
  if (times != nullptr && own_record != nullptr && list_entry_index_times(directory, times)) {
    for (unsigned entry = 0; entry < new_count; ++entry)
      if (shared[entry].linked && times[entry] != shared[entry].share_time)
        times[entry] = 0;
    own_record_size =
        compose_tree_record(own_record, size, new_index, new_index_size, new_hashes, times);
  }
  rt_free(times);
  rt_free(shared);
  shared = nullptr;
  if (own_record_size == 0) {
    rt_free(own_record);
    own_record = nullptr;
  }
  return own_record != nullptr;
}

void write_tree_record(const wchar_t *path) {
  if (own_record == nullptr)
    return;
  SECURITY_ATTRIBUTES protection;
  bool protect = protected_file_attributes(&protection);
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, protect ? &protection : nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return;
  DWORD written = 0;
  WriteFile(file, own_record, static_cast<DWORD>(own_record_size), &written, nullptr);
  CloseHandle(file);
}
