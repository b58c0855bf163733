// The benchmark's main library: run_code returns at once. When PELTRA_BENCH_REPORT names a
// file, it first writes there, as "key=value" lines, what only the child can see: the moment
// run_code was entered, its own process's creation time, and the parent's creation time and
// memory counters at that moment (the parent has finished extracting and is waiting).
//
// No C runtime: the library must not add a DLL of its own to the start it measures.
#include <windows.h>

#include <psapi.h>

namespace {

// The text of one report; the few lines never come near its size.
struct report_text {
  char bytes[2048];
  unsigned length;
};

void append_text(report_text *report, const char *text) {
  while (*text != 0 && report->length < sizeof report->bytes)
    report->bytes[report->length++] = *text++;
}

void append_number(report_text *report, unsigned long long value) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0 && report->length < sizeof report->bytes)
    report->bytes[report->length++] = digits[--count];
}

void append_field(report_text *report, const char *key, unsigned long long value) {
  append_text(report, key);
  append_text(report, "=");
  append_number(report, value);
  append_text(report, "\n");
}

unsigned long long ticks(FILETIME time) {
  return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

unsigned long long creation_ticks(HANDLE process) {
  FILETIME created, ended, kernel, user;
  if (!GetProcessTimes(process, &created, &ended, &kernel, &user))
    return 0;
  return ticks(created);
}

// The parent's id as the launcher published it, or 0.
DWORD parent_process_id(void) {
  wchar_t text[32];
  DWORD length = GetEnvironmentVariableW(L"PELTRA_ONEFILE_PARENT", text, 32);
  if (length == 0 || length >= 32)
    return 0;
  DWORD id = 0;
  for (DWORD i = 0; i < length; ++i) {
    if (text[i] < L'0' || text[i] > L'9')
      return 0;
    id = id * 10 + static_cast<DWORD>(text[i] - L'0');
  }
  return id;
}

void append_memory(report_text *report, const char *prefix, HANDLE process) {
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  if (!K32GetProcessMemoryInfo(process, &counters, sizeof counters))
    return;
  char key[64] = {};
  unsigned length = 0;
  while (prefix[length] != 0 && length < 40) {
    key[length] = prefix[length];
    ++length;
  }
  const char *names[] = {"peak_working_set", "peak_pagefile"};
  const unsigned long long values[] = {counters.PeakWorkingSetSize, counters.PeakPagefileUsage};
  for (int i = 0; i < 2; ++i) {
    unsigned at = length;
    for (const char *c = names[i]; *c != 0; ++c)
      key[at++] = *c;
    key[at] = 0;
    append_field(report, key, values[i]);
  }
}

void append_parent(report_text *report) {
  DWORD id = parent_process_id();
  if (id == 0)
    return;
  HANDLE parent = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
  if (parent == nullptr)
    return;
  append_field(report, "parent_created", creation_ticks(parent));
  append_memory(report, "parent_", parent);
  CloseHandle(parent);
}

void write_report(const wchar_t *path, const report_text *report) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return;
  DWORD written = 0;
  WriteFile(file, report->bytes, report->length, &written, nullptr);
  CloseHandle(file);
}

} // namespace

extern "C" BOOL WINAPI bench_main_entry(HINSTANCE, DWORD, LPVOID) {
  return TRUE;
}

extern "C" __declspec(dllexport) int run_code(int, wchar_t **) {
  FILETIME entered;
  GetSystemTimePreciseAsFileTime(&entered);
  static wchar_t path[4096];
  DWORD length = GetEnvironmentVariableW(L"PELTRA_BENCH_REPORT", path, 4096);
  if (length == 0 || length >= 4096)
    return 0;
  static report_text report;
  append_field(&report, "run_code", ticks(entered));
  append_field(&report, "child_created", creation_ticks(GetCurrentProcess()));
  append_memory(&report, "child_", GetCurrentProcess());
  append_parent(&report);
  write_report(path, &report);
  return 0;
}
