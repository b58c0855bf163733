// Times the parent's phases one at a time, in one process, with the launcher's own code: the
// payload is this executable's own RCDATA 27 (peltra-pack attach puts it there) and is found,
// decoded and written by the same functions the launcher calls.
//
// usage: phase_probe MODE [TARGET_DIR [WRITERS]]
//   idle     nothing: the process's memory with the payload found but not read (or, in the
//            probe without a payload, the memory of such a process alone)
//   zstd     the decoder alone, into one 128 KiB window, nothing copied out
//   reader   the launcher's reader, asked for bytes as the entry loop asks (a name unit by
//            unit, an 8-byte size, data in 32 KiB chunks); nothing written
//   extract  the entry loop into TARGET_DIR and the release of the decoder, the directory
//            cache's lookups for every entry once more (all hits now), then the clean-up; with
//            WRITERS after TARGET_DIR, that many writer threads (0: the main thread writes every
//            file) instead of the number the launcher would choose
//   sweep N OTHER FOLDER
//            untimed, first: N leftover directories in FOLDER (named for an id that no
//            process has, each with a file and a subdirectory holding two files) and OTHER
//            files of other names beside them, made or topped up; then one sweep, timed, as
//            the parent runs it for a directory of its own in FOLDER
// The results (durations in 100 ns units, sizes in bytes) go as "key=value" lines to the file
// that PELTRA_BENCH_REPORT names.
//
// Built twice: linked as the launcher is (its memory functions and heap) and against mingw's
// C runtime (msvcrt.dll's memcpy, memmove and memset).
#define ZSTD_STATIC_LINKING_ONLY
#include "launcher/cleanup/cleanup.h"
#include "launcher/cleanup/leftovers.h"
#include "launcher/package/package_settings.h"
#include "launcher/package/payload_resource.h"
#include "payload/directories.h"
#include "payload/entry_loop.h"
#include "payload/extraction_state.h"
#include "payload/payload_reader.h"
#include "runtime/runtime.h"
#include "runtime/win32.h"

// The memory counters come from KERNEL32 (Windows 7 on), as in the launcher's own build.
#define PSAPI_VERSION 2
#include <psapi.h>
#include <zstd.h>

namespace {

char report[4096];
size_t report_length;

void add(const char *key, unsigned long long value) {
  int written = rt_format(report + report_length, sizeof report - report_length, "%s=%lld\n", key,
                          static_cast<long long>(value));
  if (written > 0)
    report_length += static_cast<size_t>(written);
}

long long frequency;

unsigned long long elapsed_ticks(LARGE_INTEGER since) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<unsigned long long>((now.QuadPart - since.QuadPart) * 10000000 / frequency);
}

LARGE_INTEGER counter_now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now;
}

void append_text(wchar_t *destination, const wchar_t *text) {
  size_t at = rt_wcslen(destination);
  for (; *text != 0; ++text)
    destination[at++] = *text;
  destination[at] = 0;
}

// The frame as the resource holds it: after the three header bytes.
const unsigned char *frame_start() {
  return payload_resource_start + 3;
}
size_t frame_bytes() {
  return payload_resource_size - 3;
}

void add_frame_facts(void) {
  ZSTD_frameHeader header;
  if (ZSTD_getFrameHeader(&header, frame_start(), frame_bytes()) == 0) {
    add("frame_window", header.windowSize);
    add("frame_content", header.frameContentSize);
  }
  add("decoder_estimate", ZSTD_estimateDStreamSize_fromFrame(frame_start(), frame_bytes()));
  add("payload_bytes", payload_resource_size);
}

void decode_alone(void) {
  static unsigned char window[131072];
  ZSTD_DCtx *context = ZSTD_createDCtx();
  ZSTD_inBuffer input = {frame_start(), frame_bytes(), 0};
  unsigned long long produced = 0;
  LARGE_INTEGER start = counter_now();
  for (;;) {
    ZSTD_outBuffer output = {window, sizeof window, 0};
    size_t result = ZSTD_decompressStream(context, &output, &input);
    if (ZSTD_isError(result)) {
      add("decode_error", 1);
      break;
    }
    produced += output.pos;
    if (result == 0)
      break;
  }
  add("decode", elapsed_ticks(start));
  add("decoded_bytes", produced);
  add("decoder_size", ZSTD_sizeof_DCtx(context));
  ZSTD_freeDCtx(context);
}

void read_as_entry_loop(void) {
  static unsigned char chunk[32768];
  LARGE_INTEGER start = counter_now();
  open_payload(payload_resource_start, payload_resource_size);
  unsigned long long entries = 0, bytes = 0;
  for (;;) {
    wchar_t unit = 0, first = 0;
    do {
      read_payload_bytes(&unit, sizeof unit);
      if (first == 0)
        first = unit;
    } while (unit != 0);
    if (first == 0)
      break;
    unsigned char size_bytes[8];
    read_payload_bytes(size_bytes, sizeof size_bytes);
    unsigned long long size = 0;
    for (int i = 7; i >= 0; --i)
      size = size << 8 | size_bytes[i];
    for (unsigned long long remaining = size; remaining > 0;) {
      unsigned long long take = remaining < sizeof chunk ? remaining : sizeof chunk;
      read_payload_bytes(chunk, take);
      remaining -= take;
    }
    ++entries;
    bytes += size;
  }
  close_payload();
  add("reader", elapsed_ticks(start));
  add("entries", entries);
  add("entry_bytes", bytes);
}

// Every target path of the payload, one after another, each with its terminator.
struct path_list {
  wchar_t *units;
  size_t used, capacity;
  unsigned count;
};

bool add_path(path_list *list, const wchar_t *directory, const wchar_t *name) {
  size_t need = rt_wcslen(directory) + 1 + rt_wcslen(name) + 1;
  if (list->used + need > list->capacity) {
    size_t capacity = (list->capacity + need) * 2;
    wchar_t *grown = static_cast<wchar_t *>(rt_alloc(capacity * sizeof(wchar_t)));
    if (grown == nullptr)
      return false;
    for (size_t i = 0; i < list->used; ++i)
      grown[i] = list->units[i];
    rt_free(list->units);
    list->units = grown;
    list->capacity = capacity;
  }
  wchar_t *at = list->units + list->used;
  for (const wchar_t *c = directory; *c != 0; ++c)
    *at++ = *c;
  *at++ = L'\\';
  for (const wchar_t *c = name; *c != 0; ++c)
    *at++ = *c;
  *at++ = 0;
  list->used = static_cast<size_t>(at - list->units);
  ++list->count;
  return true;
}

// The target paths the entry loop composes, read from the payload once more.
bool collect_target_paths(path_list *list) {
  static wchar_t name[1024];
  static unsigned char chunk[32768];
  open_payload(payload_resource_start, payload_resource_size);
  for (;;) {
    unsigned length = 0;
    do {
      read_payload_bytes(&name[length], sizeof name[0]);
    } while (name[length] != 0 && ++length < 1023);
    name[length] = 0;
    if (length == 0)
      break;
    if (!add_path(list, extraction_directory, name))
      return false;
    unsigned char size_bytes[8];
    read_payload_bytes(size_bytes, sizeof size_bytes);
    unsigned long long size = 0;
    for (int i = 7; i >= 0; --i)
      size = size << 8 | size_bytes[i];
    for (unsigned long long remaining = size; remaining > 0;) {
      unsigned long long take = remaining < sizeof chunk ? remaining : sizeof chunk;
      read_payload_bytes(chunk, take);
      remaining -= take;
    }
  }
  close_payload();
  return true;
}

// After the extraction every directory is in the cache, so ensure_parent_directories of each
// target path is the cache search alone: the entry loop's share of it.
void time_directory_cache(void) {
  path_list list = {};
  if (!collect_target_paths(&list))
    return;
  LARGE_INTEGER start = counter_now();
  const wchar_t *path = list.units;
  for (unsigned i = 0; i < list.count; ++i) {
    ensure_parent_directories(path);
    path += rt_wcslen(path) + 1;
  }
  add("cache_lookups", elapsed_ticks(start));
  rt_free(list.units);
}

void extract_and_clean(const wchar_t *target) {
  size_t length = rt_wcslen(target);
  if (length >= extraction_directory_capacity)
    rt_exit(2);
  for (size_t i = 0; i <= length; ++i)
    extraction_directory[i] = target[i];
  LARGE_INTEGER start = counter_now();
  open_payload(payload_resource_start, payload_resource_size);
  extract_payload_entries(false);
  close_payload();
  add("extract", elapsed_ticks(start));
  time_directory_cache();
  start = counter_now();
  shutdown_cleanup();
  add("cleanup", elapsed_ticks(start));
  add("cleanup_left", GetFileAttributesW(extraction_directory) != INVALID_FILE_ATTRIBUTES);
}

// Names that only this probe makes: the id is one that no process has.
const wchar_t leftover_pattern[] = L"onefile_4294967292_*";

void make_file(const wchar_t *path) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return;
  DWORD written = 0;
  WriteFile(file, "left", 4, &written, nullptr);
  CloseHandle(file);
}

void make_leftovers(const wchar_t *folder, unsigned count, unsigned others) {
  static wchar_t path[4096];
  for (unsigned i = 0; i < count; ++i) {
    int length =
        rt_wformat(path, 4096, L"%ls\\onefile_4294967292_%lld", folder, 132223104000000000ll + i);
    if (length < 0)
      return;
    CreateDirectoryW(path, nullptr);
    append_text(path, L"\\a.txt");
    make_file(path);
    path[length] = 0;
    append_text(path, L"\\sub");
    CreateDirectoryW(path, nullptr);
    append_text(path, L"\\b.txt");
    make_file(path);
    path[length + 4] = 0;
    append_text(path, L"\\c.txt");
    make_file(path);
  }
  for (unsigned i = 0; i < others; ++i) {
    if (rt_wformat(path, 4096, L"%ls\\tmp%lld.tmp", folder, static_cast<long long>(i)) > 0)
      make_file(path);
  }
}

unsigned long long count_leftovers(const wchar_t *folder) {
  static wchar_t pattern[4096];
  if (rt_wformat(pattern, 4096, L"%ls\\%ls", folder, leftover_pattern) < 0)
    return 0;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern, &found);
  if (search == INVALID_HANDLE_VALUE)
    return 0;
  unsigned long long count = 0;
  do
    ++count;
  while (FindNextFileW(search, &found));
  FindClose(search);
  return count;
}

void sweep_folder(unsigned count, unsigned others, const wchar_t *folder) {
  CreateDirectoryW(folder, nullptr);
  make_leftovers(folder, count, others);
  add("stale_before", count_leftovers(folder));
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  unsigned long long ticks =
      (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  if (rt_wformat(extraction_directory, extraction_directory_capacity, L"%ls\\onefile_%ld_%lld",
                 folder, static_cast<long>(GetCurrentProcessId()),
                 static_cast<long long>(ticks)) < 0)
    return;
  LARGE_INTEGER start = counter_now();
  sweep_leftover_directories(extraction_directory, extraction_directory_spec());
  add("sweep", elapsed_ticks(start));
  add("stale_after", count_leftovers(folder));
}

void add_own_memory(void) {
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  if (K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
    add("self_peak_working_set", counters.PeakWorkingSetSize);
    add("self_peak_pagefile", counters.PeakPagefileUsage);
  }
}

void write_report(void) {
  wchar_t path[4096];
  DWORD length = GetEnvironmentVariableW(L"PELTRA_BENCH_REPORT", path, 4096);
  if (length == 0 || length >= 4096)
    return;
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return;
  DWORD written = 0;
  WriteFile(file, report, static_cast<DWORD>(report_length), &written, nullptr);
  CloseHandle(file);
}

int probe_main(int argc, wchar_t **argv) {
  LARGE_INTEGER counts_per_second;
  QueryPerformanceFrequency(&counts_per_second);
  frequency = counts_per_second.QuadPart;
  find_payload_resource();
  bool have_payload = payload_resource_start != nullptr && payload_resource_size >= 3;
  if (argc < 2 || (!have_payload && rt_wcsicmp(argv[1], L"idle") != 0))
    return 2;
  if (have_payload)
    add_frame_facts();
  if (rt_wcsicmp(argv[1], L"zstd") == 0)
    decode_alone();
  else if (rt_wcsicmp(argv[1], L"reader") == 0)
    read_as_entry_loop();
  else if (rt_wcsicmp(argv[1], L"extract") == 0 && argc >= 3) {
    if (argc >= 4)
      fix_entry_writer_count(static_cast<unsigned>(rt_wcstol(argv[3], nullptr, nullptr)));
    extract_and_clean(argv[2]);
  } else if (rt_wcsicmp(argv[1], L"sweep") == 0 && argc >= 5)
    sweep_folder(static_cast<unsigned>(rt_wcstol(argv[2], nullptr, nullptr)),
                 static_cast<unsigned>(rt_wcstol(argv[3], nullptr, nullptr)), argv[4]);
  else if (rt_wcsicmp(argv[1], L"idle") != 0)
    return 2;
  add_own_memory();
  write_report();
  return 0;
}

} // namespace

#ifdef PHASE_PROBE_OWN_RUNTIME
int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  return probe_main(rt_argc, rt_wargv);
}
#else
int wmain(int argc, wchar_t **argv) {
  return probe_main(argc, argv);
}
#endif
