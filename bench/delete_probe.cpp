// What deleting one file costs under Wine, a few ways, beside DeleteFileW: the ways of deleting a
// file that the clean-up walk could take, timed on trees this probe makes, for the walk's choice
// of a sequence (bench/README.md, "The clean-up walk and the file's own calls").
//
// usage: delete_probe time ROOT ROUNDS DIRECTORIES FILES WAY...
//            untimed, a tree of DIRECTORIES folders of FILES small files in ROOT\wayN, made anew
//            for each way and round; timed, the deletion of its files one way, through a handle
//            on each folder kept open as the walk keeps it (the folders go untimed). Prints each
//            round's microseconds a file, then the medians with the first round left out.
//        delete_probe count ROOT WAY FILES
//            deletes FILES files of one folder one way between two named events
//            (delete_probe_begin, delete_probe_end), for a WINEDEBUG=+server trace to count the
//            calls to the server that a file costs
//        delete_probe link ROOT
//            ROOT\tree\to_file a link to ROOT\user.txt, made from Linux beside ROOT\tree\plain.txt:
//            prints what the listing and a handle opened through the link report for it, then
//            opens it with FILE_DELETE_ON_CLOSE (relative to its folder, then by its path), takes
//            the mark back and closes, and says each time whether the user's file stayed (and
//            makes it again, empty, where it did not)
// Ways: 0 DeleteFileW; 1 the walk's sequence (CreateFileW of the path without following a link,
// the object's name, the mark, the close); 2 the same opened with FILE_FLAG_DELETE_ON_CLOSE, the
// name, the close; 3 NtOpenFile of the bare name relative to the folder's handle, the name, the
// mark, the close; 4 relative with FILE_DELETE_ON_CLOSE, the close; 5 the same and the name;
// 6 relative, FileAttributeTagInformation, the mark, the close.
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <vector>

namespace {

typedef LONG(WINAPI *open_function)(HANDLE *, ACCESS_MASK, OBJECT_ATTRIBUTES *, IO_STATUS_BLOCK *,
                                    ULONG, ULONG);
typedef LONG(WINAPI *query_object_function)(HANDLE, int, void *, ULONG, ULONG *);
typedef LONG(WINAPI *file_information_function)(HANDLE, IO_STATUS_BLOCK *, void *, ULONG, int);
typedef LONG(WINAPI *close_function)(HANDLE);
typedef LONG(WINAPI *query_directory_function)(HANDLE, HANDLE, void *, void *, IO_STATUS_BLOCK *,
                                               void *, ULONG, int, BOOLEAN, void *, BOOLEAN);
open_function nt_open_file;
query_object_function nt_query_object;
file_information_function nt_set_information, nt_query_information;
close_function nt_close;
query_directory_function nt_query_directory;

enum : ULONG {
  open_delete_on_close = 0x1000,
  open_non_directory = 0x40,
  open_reparse_point = 0x200000,
  open_synchronous = 0x20,
};
enum : int {
  object_name_information = 1,
  file_internal_information = 6,
  file_disposition_information = 13,
  file_attribute_tag_information = 35,
  file_id_both_directory_information = 37,
};
const char *const way_names[] = {
    "DeleteFileW",          "walk: path, name, mark",   "path delete-on-close, name",
    "relative, name, mark", "relative delete-on-close", "relative delete-on-close, name",
    "relative, tag, mark",
};
const int way_count = sizeof way_names / sizeof way_names[0];

alignas(8) unsigned char scratch[70000];

double now_us(void) {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(count.QuadPart) * 1e6 / static_cast<double>(frequency.QuadPart);
}

bool ask_name(HANDLE entry) {
  ULONG written;
  return nt_query_object(entry, object_name_information, scratch, sizeof scratch, &written) >= 0;
}

HANDLE open_relative(HANDLE directory, const wchar_t *name, ACCESS_MASK access, ULONG options) {
  UNICODE_STRING unicode_name;
  unicode_name.Buffer = const_cast<wchar_t *>(name);
  unicode_name.Length = unicode_name.MaximumLength =
      static_cast<USHORT>(wcslen(name) * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &unicode_name, OBJ_CASE_INSENSITIVE, directory, nullptr);
  IO_STATUS_BLOCK io;
  HANDLE entry = nullptr;
  LONG status = nt_open_file(&entry, access | SYNCHRONIZE, &attributes, &io,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             options | open_reparse_point | open_synchronous);
  return status >= 0 ? entry : nullptr;
}

bool set_mark(HANDLE entry, BOOLEAN delete_it) {
  IO_STATUS_BLOCK io;
  return nt_set_information(entry, &io, &delete_it, sizeof delete_it,
                            file_disposition_information) >= 0;
}

HANDLE open_path(const wchar_t *path, DWORD access, DWORD flags) {
  return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT | flags, nullptr);
}

bool delete_file(int way, HANDLE directory, const wchar_t *directory_path, const wchar_t *name) {
  wchar_t path[4096];
  swprintf(path, 4096, L"%ls\\%ls", directory_path, name);
  HANDLE entry;
  bool done = false;
  switch (way) {
  case 0:
    return DeleteFileW(path) != 0;
  case 1:
    entry = open_path(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0);
    if (entry == INVALID_HANDLE_VALUE)
      return false;
    done = ask_name(entry) && set_mark(entry, TRUE);
    CloseHandle(entry);
    return done;
  case 2:
    entry = open_path(path, DELETE | FILE_READ_ATTRIBUTES, FILE_FLAG_DELETE_ON_CLOSE);
    if (entry == INVALID_HANDLE_VALUE)
      return false;
    done = ask_name(entry);
    CloseHandle(entry);
    return done;
  case 3:
  case 6:
    entry = open_relative(directory, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                          open_non_directory);
    if (entry == nullptr)
      return false;
    if (way == 3) {
      done = ask_name(entry);
    } else {
      IO_STATUS_BLOCK io;
      done = nt_query_information(entry, &io, scratch, sizeof scratch,
                                  file_attribute_tag_information) >= 0;
    }
    done = done && set_mark(entry, TRUE);
    nt_close(entry);
    return done;
  case 4:
  case 5:
    entry = open_relative(directory, name, DELETE | FILE_READ_ATTRIBUTES,
                          open_non_directory | open_delete_on_close);
    if (entry == nullptr)
      return false;
    done = way == 4 || ask_name(entry);
    nt_close(entry);
    return done;
  }
  return false;
}

// Sizes of 100-299 bytes, as a script library's files are.
void make_tree(const wchar_t *base, int directories, int files) {
  static char data[300];
  memset(data, 'x', sizeof data);
  CreateDirectoryW(base, nullptr);
  for (int d = 0; d < directories; ++d) {
    wchar_t directory[4096];
    swprintf(directory, 4096, L"%ls\\dir_%03d", base, d);
    CreateDirectoryW(directory, nullptr);
    for (int f = 0; f < files; ++f) {
      wchar_t path[4096];
      swprintf(path, 4096, L"%ls\\file_%04d.js", directory, f);
      HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
      DWORD written;
      WriteFile(file, data, static_cast<DWORD>(100 + (f * 37) % 200), &written, nullptr);
      CloseHandle(file);
    }
  }
}

// The folder's handle as the walk keeps it; its first question fetches the descriptor that
// every open relative to it then finds in the process, as the walk's listing does.
HANDLE open_directory(const wchar_t *path) {
  HANDLE directory = open_path(path, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, 0);
  FILE_BASIC_INFO basic;
  GetFileInformationByHandleEx(directory, FileBasicInfo, &basic, sizeof basic);
  return directory;
}

// Microseconds spent in the deletes alone; `*failed` counts the files not deleted.
double delete_tree(int way, const wchar_t *base, int directories, int files, int *failed) {
  double spent = 0;
  for (int d = 0; d < directories; ++d) {
    wchar_t path[4096];
    swprintf(path, 4096, L"\\\\?\\%ls\\dir_%03d", base, d);
    HANDLE directory = open_directory(path);
    std::vector<std::vector<wchar_t>> names;
    for (int f = 0; f < files; ++f) {
      names.emplace_back(32);
      swprintf(names.back().data(), 32, L"file_%04d.js", f);
    }
    double start = now_us();
    for (const std::vector<wchar_t> &name : names)
      if (!delete_file(way, directory, path, name.data()))
        ++*failed;
    spent += now_us() - start;
    CloseHandle(directory);
    RemoveDirectoryW(path);
  }
  RemoveDirectoryW(base);
  return spent;
}

int time_ways(const wchar_t *root, int rounds, int directories, int files,
              const std::vector<int> &ways) {
  std::vector<std::vector<double>> per_file(way_count);
  for (int round = 0; round < rounds; ++round)
    for (size_t k = 0; k < ways.size(); ++k) {
      // The order reversed every other round, as bench_runner does.
      int way = ways[round % 2 ? ways.size() - 1 - k : k];
      wchar_t base[4096];
      swprintf(base, 4096, L"%ls\\way%d", root, way);
      make_tree(base, directories, files);
      int failed = 0;
      double spent = delete_tree(way, base, directories, files, &failed);
      per_file[way].push_back(spent / (directories * files));
      printf("round %d  %-32s %7.1f us a file, %d not deleted\n", round, way_names[way],
             per_file[way].back(), failed);
      fflush(stdout);
    }
  printf("medians, the first round left out:\n");
  for (int way : ways) {
    std::vector<double> times(per_file[way].begin() + 1, per_file[way].end());
    if (times.empty())
      continue;
    std::sort(times.begin(), times.end());
    printf("%-32s %7.1f us a file (%.1f-%.1f)\n", way_names[way], times[(times.size() - 1) / 2],
           times.front(), times.back());
  }
  return 0;
}

int count_calls(const wchar_t *root, int way, int files) {
  wchar_t base[4096];
  swprintf(base, 4096, L"%ls\\count", root);
  make_tree(base, 1, files);
  int failed = 0;
  HANDLE begin = CreateEventW(nullptr, TRUE, FALSE, L"delete_probe_begin");
  delete_tree(way, base, 1, files, &failed);
  HANDLE end = CreateEventW(nullptr, TRUE, FALSE, L"delete_probe_end");
  CloseHandle(begin);
  CloseHandle(end);
  printf("%s: %d files, %d not deleted\n", way_names[way], files, failed);
  return failed != 0;
}

void print_reported_name(HANDLE entry) {
  if (!ask_name(entry)) {
    printf("  no name reported\n");
    return;
  }
  const UNICODE_STRING *name = reinterpret_cast<const UNICODE_STRING *>(scratch);
  printf("  reported name: %.*ls\n", static_cast<int>(name->Length / sizeof(wchar_t)),
         name->Buffer);
}

int check_link(const wchar_t *root) {
  wchar_t tree[4096], user_file[4096];
  swprintf(tree, 4096, L"\\\\?\\%ls\\tree", root);
  swprintf(user_file, 4096, L"%ls\\user.txt", root);
  HANDLE directory = open_directory(tree);
  if (directory == INVALID_HANDLE_VALUE) {
    printf("no folder %ls\n", tree);
    return 1;
  }
  IO_STATUS_BLOCK io;
  LONG status =
      nt_query_directory(directory, nullptr, nullptr, nullptr, &io, scratch, sizeof scratch,
                         file_id_both_directory_information, FALSE, nullptr, TRUE);
  for (size_t at = 0; status >= 0;) {
    const FILE_ID_BOTH_DIR_INFO *entry =
        reinterpret_cast<const FILE_ID_BOTH_DIR_INFO *>(scratch + at);
    printf("listed %.*ls: attributes %08lx, id %llx\n",
           static_cast<int>(entry->FileNameLength / sizeof(wchar_t)), entry->FileName,
           entry->FileAttributes, static_cast<unsigned long long>(entry->FileId.QuadPart));
    if (entry->NextEntryOffset == 0)
      break;
    at += entry->NextEntryOffset;
  }
  for (const wchar_t *name : {L"to_file", L"plain.txt"}) {
    HANDLE entry = open_relative(directory, name, FILE_READ_ATTRIBUTES, 0);
    if (entry == nullptr)
      continue;
    ULONG tag[2] = {};
    unsigned long long id = 0;
    nt_query_information(entry, &io, tag, sizeof tag, file_attribute_tag_information);
    nt_query_information(entry, &io, &id, sizeof id, file_internal_information);
    printf("opened %ls: attributes %08lx, reparse tag %08lx, id %llx\n", name, tag[0], tag[1], id);
    print_reported_name(entry);
    nt_close(entry);
  }
  // Each way of giving the mark at the open, taken back before the close; the user's file is
  // made again after a way that deleted it, so that the next one finds it.
  wchar_t link_path[4096];
  swprintf(link_path, 4096, L"%ls\\to_file", tree);
  for (int way = 0; way < 2; ++way) {
    HANDLE link = nullptr;
    bool taken_back = false;
    if (way == 0) {
      link = open_relative(directory, L"to_file", DELETE | FILE_READ_ATTRIBUTES,
                           open_non_directory | open_delete_on_close);
      taken_back = link != nullptr && set_mark(link, FALSE);
      if (link != nullptr)
        nt_close(link);
    } else {
      link = open_path(link_path, DELETE | FILE_READ_ATTRIBUTES, FILE_FLAG_DELETE_ON_CLOSE);
      if (link == INVALID_HANDLE_VALUE)
        link = nullptr;
      FILE_DISPOSITION_INFO keep = {FALSE};
      taken_back = link != nullptr &&
                   SetFileInformationByHandle(link, FileDispositionInfo, &keep, sizeof keep);
      if (link != nullptr)
        CloseHandle(link);
    }
    bool stayed = GetFileAttributesW(user_file) != INVALID_FILE_ATTRIBUTES;
    printf("to_file opened with %s: %s, mark taken back: %s, the user's file after the close: "
           "%s\n",
           way == 0 ? "NtOpenFile relative, FILE_DELETE_ON_CLOSE"
                    : "CreateFileW of the path, FILE_FLAG_DELETE_ON_CLOSE",
           link != nullptr ? "yes" : "no", taken_back ? "yes" : "no", stayed ? "stays" : "deleted");
    if (!stayed)
      CloseHandle(CreateFileW(user_file, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  }
  CloseHandle(directory);
  return 0;
}

} // namespace

int wmain(int argc, wchar_t **argv) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  nt_open_file = reinterpret_cast<open_function>(
      reinterpret_cast<void *>(GetProcAddress(ntdll, "NtOpenFile")));
  nt_query_object = reinterpret_cast<query_object_function>(
      reinterpret_cast<void *>(GetProcAddress(ntdll, "NtQueryObject")));
  nt_set_information = reinterpret_cast<file_information_function>(
      reinterpret_cast<void *>(GetProcAddress(ntdll, "NtSetInformationFile")));
  nt_query_information = reinterpret_cast<file_information_function>(
      reinterpret_cast<void *>(GetProcAddress(ntdll, "NtQueryInformationFile")));
  nt_close =
      reinterpret_cast<close_function>(reinterpret_cast<void *>(GetProcAddress(ntdll, "NtClose")));
  nt_query_directory = reinterpret_cast<query_directory_function>(
      reinterpret_cast<void *>(GetProcAddress(ntdll, "NtQueryDirectoryFile")));
  if (argc >= 7 && wcscmp(argv[1], L"time") == 0) {
    std::vector<int> ways;
    for (int i = 6; i < argc; ++i) {
      int way = _wtoi(argv[i]);
      if (way < 0 || way >= way_count)
        return 2;
      ways.push_back(way);
    }
    return time_ways(argv[2], _wtoi(argv[3]), _wtoi(argv[4]), _wtoi(argv[5]), ways);
  }
  if (argc == 5 && wcscmp(argv[1], L"count") == 0) {
    int way = _wtoi(argv[3]);
    return way >= 0 && way < way_count ? count_calls(argv[2], way, _wtoi(argv[4])) : 2;
  }
  if (argc == 3 && wcscmp(argv[1], L"link") == 0)
    return check_link(argv[2]);
  fprintf(stderr, "usage: delete_probe time ROOT ROUNDS DIRECTORIES FILES WAY... | count ROOT "
                  "WAY FILES | link ROOT\n");
  return 2;
}
