// The benchmark's main library: run_code returns at once. When PELTRA_BENCH_REPORT names a
// file, it first writes there, as "key=value" lines, what only the child can see: the moment
// run_code was entered, its own process's creation time, and the parent's creation time and
// memory counters at that moment (the parent has finished extracting and is waiting).
//
// With PELTRA_BENCH_CHILD_STARTS=N it then starts the launcher's executable N times more, one
// after another: each of those processes finds the parent alive and takes the child role in
// the same extraction directory, so each one is one more child start to time, without another
// extraction. Such a process only reports its own creation time and the moment it entered
// run_code (to the file named by PELTRA_BENCH_NESTED_REPORT) and returns; the first one adds
// "child_start_<i>=<ticks>" lines to its report.
//
// No C runtime: the library must not add a DLL of its own to the start it measures.
//
// Built with BENCH_PROGRAM it is the program form's application instead (bench_program.exe, a
// window program): its entry point is its first instruction, and it reports as run_code does
// (the moment under the key run_code), then ends.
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

DWORD decimal_variable(const wchar_t *name) {
  wchar_t text[16];
  DWORD length = GetEnvironmentVariableW(name, text, 16);
  if (length == 0 || length >= 16)
    return 0;
  DWORD value = 0;
  for (DWORD i = 0; i < length && text[i] >= L'0' && text[i] <= L'9'; ++i)
    value = value * 10 + static_cast<DWORD>(text[i] - L'0');
  return value;
}

// The nested child's two numbers, "<created> <run_code>", back from its file.
bool read_nested_report(const wchar_t *path, unsigned long long *created,
                        unsigned long long *entered) {
  HANDLE file = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  char text[64];
  DWORD got = 0;
  bool read = ReadFile(file, text, sizeof text - 1, &got, nullptr);
  CloseHandle(file);
  if (!read)
    return false;
  unsigned long long values[2] = {0, 0};
  int index = 0;
  for (DWORD i = 0; i < got && index < 2; ++i) {
    if (text[i] >= '0' && text[i] <= '9')
      values[index] = values[index] * 10 + static_cast<unsigned>(text[i] - '0');
    else if (text[i] == ' ')
      ++index;
  }
  *created = values[0];
  *entered = values[1];
  return index == 1;
}

// Starts this executable once more with this process's command line and waits for it.
bool start_again(void) {
  static wchar_t program[4096];
  static wchar_t line[32768];
  DWORD length = GetModuleFileNameW(nullptr, program, 4096);
  const wchar_t *own_line = GetCommandLineW();
  unsigned units = 0;
  while (own_line[units] != 0 && units + 1 < 32768) {
    line[units] = own_line[units];
    ++units;
  }
  line[units] = 0;
  if (length == 0 || length >= 4096)
    return false;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(program, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    return false;
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hProcess);
  return true;
}

void append_child_starts(report_text *report, const wchar_t *report_path) {
  DWORD starts = decimal_variable(L"PELTRA_BENCH_CHILD_STARTS");
  if (starts == 0)
    return;
  static wchar_t nested[4096 + 8];
  unsigned length = 0;
  while (report_path[length] != 0) {
    nested[length] = report_path[length];
    ++length;
  }
  const wchar_t suffix[] = L".nested";
  for (unsigned i = 0; i < sizeof suffix / sizeof suffix[0]; ++i)
    nested[length + i] = suffix[i];
  SetEnvironmentVariableW(L"PELTRA_BENCH_NESTED_REPORT", nested);
  for (DWORD i = 0; i < starts && i < 1000; ++i) {
    DeleteFileW(nested);
    unsigned long long created = 0, entered = 0;
    if (!start_again() || !read_nested_report(nested, &created, &entered) || entered < created)
      return;
    char key[32] = "child_start_";
    unsigned at = 12;
    unsigned long long number = i;
    char digits[12];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + number % 10);
      number /= 10;
    } while (number != 0);
    while (count > 0)
      key[at++] = digits[--count];
    key[at] = 0;
    append_field(report, key, entered - created);
  }
  DeleteFileW(nested);
}

// A nested child: its creation time and the moment it entered run_code, nothing else.
bool report_as_nested_child(unsigned long long entered) {
  static wchar_t path[4096];
  DWORD length = GetEnvironmentVariableW(L"PELTRA_BENCH_NESTED_REPORT", path, 4096);
  if (length == 0 || length >= 4096)
    return false;
  report_text report = {};
  append_number(&report, creation_ticks(GetCurrentProcess()));
  append_text(&report, " ");
  append_number(&report, entered);
  write_report(path, &report);
  return true;
}

} // namespace

extern "C" BOOL WINAPI bench_main_entry(HINSTANCE, DWORD, LPVOID) {
  return TRUE;
}

extern "C" __declspec(dllexport) int run_code(int, wchar_t **) {
  FILETIME entered;
  GetSystemTimePreciseAsFileTime(&entered);
  if (report_as_nested_child(ticks(entered)))
    return 0;
  static wchar_t path[4096];
  DWORD length = GetEnvironmentVariableW(L"PELTRA_BENCH_REPORT", path, 4096);
  if (length == 0 || length >= 4096)
    return 0;
  static report_text report;
  append_field(&report, "run_code", ticks(entered));
  append_field(&report, "child_created", creation_ticks(GetCurrentProcess()));
  append_memory(&report, "child_", GetCurrentProcess());
  append_parent(&report);
  append_child_starts(&report, path);
  write_report(path, &report);
  return 0;
}

#ifdef BENCH_PROGRAM
extern "C" void bench_program_entry(void) {
  ExitProcess(static_cast<UINT>(run_code(0, nullptr)));
}
#endif
