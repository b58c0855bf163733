// The reference the launcher is measured against: the same payload decoded and the same files
// written as fast as this system allows, with nothing fixed by the launcher's design. The
// payload file is read with one ReadFile, the frame decoded in one call into one buffer of its
// whole content, every directory made once, every entry written with one WriteFile.
//
// usage: reference_unpack PAYLOAD_FILE TARGET_DIR [--decode-only] [--delete]
//   --decode-only  stop after decoding
//   --delete       remove TARGET_DIR and everything in it afterwards
// When PELTRA_BENCH_REPORT names a file, the phase times (100 ns units) and the moment the
// last file was written are reported there as "key=value" lines.
#define ZSTD_STATIC_LINKING_ONLY
#include <windows.h>

#include <psapi.h>
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// The default for code is evaluated at each call site, so the last Win32 error is taken before
// fprintf can disturb it. Checks that involve no Win32 call pass 0 instead, since the last error
// would then be unrelated.
[[noreturn]] void fail(const char *what, unsigned long code = GetLastError()) {
  fprintf(stderr, "reference_unpack: %s (%lu)\n", what, code);
  exit(1);
}

// System time in 100 ns units, the high half shifted above the low one. It is the wall clock and
// not a counter private to this process, so a moment such as "ready" can be set against times
// taken elsewhere.
unsigned long long precise_now() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  return (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// Bytes that stay until the process ends; VirtualAlloc keeps large blocks off the heap.
unsigned char *allocate(size_t bytes) {
  // VirtualAlloc refuses a size of 0, so a frame with empty content still gets one page.
  void *block = VirtualAlloc(nullptr, bytes ? bytes : 1, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (!block)
    fail("out of memory");
  return static_cast<unsigned char *>(block);
}

std::vector<unsigned char> read_whole_file(const wchar_t *path) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    fail("cannot open the payload file");
  LARGE_INTEGER size;
  // The limit keeps the size within a DWORD, which the single ReadFile below depends on.
  if (!GetFileSizeEx(file, &size) || size.QuadPart > 0x7fffffff)
    fail("payload file size");
  std::vector<unsigned char> bytes(static_cast<size_t>(size.QuadPart));
  DWORD got = 0;
  // A short read counts as a failure too, because there is no loop to fetch the rest.
  if (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) ||
      got != bytes.size())
    fail("cannot read the payload file");
  CloseHandle(file);
  return bytes;
}

// A view that owns nothing: the bytes come from allocate and are not freed before the process
// ends, so copies can be passed by value freely.
struct decoded {
  const unsigned char *bytes;
  size_t size;
};

decoded decode_frame(const std::vector<unsigned char> &payload) {
  if (payload.size() < 3 || memcmp(payload.data(), "QJZ", 3) != 0)
    fail("no payload header", 0);
  const unsigned char *frame = payload.data() + 3;
  size_t available = payload.size() - 3;
  // ZSTD_decompressDCtx wants the exact length of the frame and would take bytes behind it for
  // another frame, so the frame's end is found first.
  size_t frame_size = ZSTD_findFrameCompressedSize(frame, available);
  unsigned long long content = ZSTD_getFrameContentSize(frame, available);
  // Both special values are huge numbers, so they must be turned away before content is used as an
  // allocation size.
  if (ZSTD_isError(frame_size) || content == ZSTD_CONTENTSIZE_UNKNOWN ||
      content == ZSTD_CONTENTSIZE_ERROR)
    fail("the frame does not state its content size", 0);
  unsigned char *out = allocate(static_cast<size_t>(content));
  ZSTD_DCtx *context = ZSTD_createDCtx();
  size_t result =
      ZSTD_decompressDCtx(context, out, static_cast<size_t>(content), frame, frame_size);
  if (ZSTD_isError(result) || result != content)
    fail(ZSTD_getErrorName(result), 0);
  ZSTD_freeDCtx(context);
  return {out, static_cast<size_t>(content)};
}

// Each entry is a name in UTF-16LE units ended by a zero unit, an 8-byte size and then the data;
// an empty name ends the list. A file "a" of 2 bytes thus takes 4 + 8 + 2 = 14 bytes.
class tree_writer {
public:
  explicit tree_writer(std::wstring root) : root_(std::move(root)) {}

  // Walks the entry list; returns the number of files written.
  size_t write_entries(decoded list) {
    size_t at = 0, files = 0;
    for (;;) {
      std::wstring name = read_name(list, at);
      if (name.empty())
        return files;
      if (at + 8 > list.size)
        fail("entry list cut short", 0);
      uint64_t size = 0;
      // The lowest byte comes first, so the loop runs from the last byte down: 05 01 and six zero
      // bytes give 1 << 8 | 5 = 261.
      for (int i = 7; i >= 0; --i)
        size = size << 8 | list.bytes[at + i];
      at += 8;
      // Compared by subtraction because at + size could wrap around for a huge size; at is never
      // beyond list.size here.
      if (size > list.size - at)
        fail("entry list cut short", 0);
      write_file(name, list.bytes + at, static_cast<size_t>(size));
      at += static_cast<size_t>(size);
      ++files;
    }
  }

  // Counts the root as well, and directories that already existed.
  size_t directories_made() const { return made_.size(); }

private:
  static std::wstring read_name(decoded list, size_t &at) {
    std::wstring name;
    for (;;) {
      if (at + 2 > list.size)
        fail("entry list cut short", 0);
      // Put together from single bytes because data of odd length leaves the next name at an odd
      // offset.
      wchar_t unit = static_cast<wchar_t>(list.bytes[at] | list.bytes[at + 1] << 8);
      at += 2;
      if (unit == 0)
        return name;
      name += unit;
    }
  }

  void make_directory(const std::wstring &relative) {
    // Only the first request for a path reaches the file system. The set compares exactly, so a
    // spelling that differs in case is tried again and ends in ERROR_ALREADY_EXISTS, which is
    // accepted.
    if (!made_.insert(relative).second)
      return;
    std::wstring path = relative.empty() ? root_ : root_ + L"\\" + relative;
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      fail("cannot make a directory");
  }

  void make_parents(const std::wstring &name) {
    make_directory(L"");
    // CreateDirectoryW makes one level at a time, so parents go first: "a\b\c.txt" asks for the
    // root, "a" and then "a\b".
    for (size_t cut = name.find(L'\\'); cut != std::wstring::npos; cut = name.find(L'\\', cut + 1))
      make_directory(name.substr(0, cut));
  }

  void write_file(const std::wstring &name, const unsigned char *data, size_t size) {
    make_parents(name);
    std::wstring path = root_ + L"\\" + name;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
      fail("cannot create a file");
    DWORD written = 0;
    // An empty entry needs no write, as CREATE_ALWAYS has already left an empty file.
    if (size > 0 && !WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr))
      fail("cannot write a file");
    CloseHandle(file);
  }

  std::wstring root_;
  std::unordered_set<std::wstring> made_;
};

// Works depth first, since RemoveDirectoryW takes only an empty directory.
void delete_tree(const std::wstring &directory) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW((directory + L"\\*").c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      // Following these two entries would recurse without end.
      if (name == L"." || name == L"..")
        continue;
      std::wstring path = directory + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        delete_tree(path);
      else if (!DeleteFileW(path.c_str()))
        fail("cannot delete a file");
    } while (FindNextFileW(search, &found));
    // The search handle must be closed first, as an open one holds the directory and would hinder
    // its removal.
    FindClose(search);
  }
  if (!RemoveDirectoryW(directory.c_str()))
    fail("cannot remove a directory");
}

void write_report(const std::string &text) {
  wchar_t path[4096];
  DWORD length = GetEnvironmentVariableW(L"PELTRA_BENCH_REPORT", path, 4096);
  // 0 means the variable is unset or empty; a value too long for the buffer returns the size it
  // needs. Either way no report is written.
  if (length == 0 || length >= 4096)
    return;
  // Binary mode keeps each '\n' a single byte.
  FILE *out = _wfopen(path, L"wb");
  if (!out)
    return;
  fputs(text.c_str(), out);
  fclose(out);
}

void add(std::string &report, const char *key, unsigned long long value) {
  report += key;
  report += '=';
  report += std::to_string(value);
  report += '\n';
}

} // namespace

int wmain(int argc, wchar_t **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: reference_unpack PAYLOAD_FILE TARGET_DIR [--decode-only] [--delete]\n");
    return 2;
  }
  bool decode_only = false, remove = false;
  // Options may come in either order, and unknown ones are ignored.
  for (int i = 3; i < argc; ++i) {
    decode_only |= wcscmp(argv[i], L"--decode-only") == 0;
    remove |= wcscmp(argv[i], L"--delete") == 0;
  }
  std::string report;
  unsigned long long start = precise_now();
  std::vector<unsigned char> payload = read_whole_file(argv[1]);
  unsigned long long read = precise_now();
  decoded list = decode_frame(payload);
  unsigned long long decoded_at = precise_now();
  add(report, "read", read - start);
  add(report, "decode", decoded_at - read);
  add(report, "decoded_bytes", list.size);
  // With --decode-only nothing is written, so --delete has no effect either.
  if (!decode_only) {
    tree_writer writer(argv[2]);
    size_t files = writer.write_entries(list);
    unsigned long long written = precise_now();
    add(report, "write", written - decoded_at);
    // A moment, unlike the durations around it.
    add(report, "ready", written);
    add(report, "files", files);
    add(report, "directories", writer.directories_made());
    if (remove) {
      delete_tree(argv[2]);
      add(report, "delete", precise_now() - written);
    }
  }
  // Read last, so that the peaks cover every phase that ran.
  PROCESS_MEMORY_COUNTERS memory = {};
  memory.cb = sizeof memory;
  if (K32GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory)) {
    add(report, "self_peak_working_set", memory.PeakWorkingSetSize);
    add(report, "self_peak_pagefile", memory.PeakPagefileUsage);
  }
  write_report(report);
  return 0;
}
