// Windows-side driver of the benchmarks: bench_runner OUT ROUNDS REPORT LABEL COMMAND [LABEL
// COMMAND ...] runs each command ROUNDS times, the commands taking turns (the order reversed
// every other round, so that no command always runs right after the same one), and appends
// one line per run to OUT: "label=... round=... key=value ...". Times are FILETIME ticks
// (100 ns) from the same clock as the processes' own creation times.
//
// Per run: the moment before CreateProcessW and after the wait, the process's creation and
// exit times and CPU times, its memory counters after it ended (where the system still
// gives them), and every "key=value" line that the program left in REPORT (the bench main
// library and the reference unpacker write one; REPORT is deleted before each run).
//
// Every variable BENCH_RUNNER_SET_<NAME> sets <NAME> for the commands: Wine does not pass TMP
// and TEMP on from the Unix environment.
#include <windows.h>

#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

namespace {

unsigned long long ticks(FILETIME time) {
  return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

unsigned long long now_ticks() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  return ticks(now);
}

std::string narrow(const std::wstring &text) {
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(bytes > 0 ? bytes - 1 : 0, '\0');
  if (bytes > 1)
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], bytes, nullptr, nullptr);
  return out;
}

void add(std::string &line, const char *key, unsigned long long value) {
  line += ' ';
  line += key;
  line += '=';
  line += std::to_string(value);
}

// The program's own report: "key=value" lines, joined into the run's line.
void add_report(std::string &line, const wchar_t *report) {
  FILE *in = _wfopen(report, L"rb");
  if (!in)
    return;
  char text[256];
  while (fgets(text, sizeof text, in)) {
    std::string field = text;
    while (!field.empty() && (field.back() == '\n' || field.back() == '\r'))
      field.pop_back();
    if (field.find('=') != std::string::npos && field.find(' ') == std::string::npos)
      line += ' ' + field;
  }
  fclose(in);
}

void set_requested_variables() {
  static const wchar_t prefix[] = L"BENCH_RUNNER_SET_";
  const size_t prefix_length = wcslen(prefix);
  wchar_t *block = GetEnvironmentStringsW();
  std::vector<std::pair<std::wstring, std::wstring>> wanted;
  for (wchar_t *entry = block; *entry != 0; entry += wcslen(entry) + 1) {
    std::wstring text = entry;
    size_t equals = text.find(L'=', 1);
    if (text.compare(0, prefix_length, prefix) == 0 && equals != std::wstring::npos)
      wanted.emplace_back(text.substr(prefix_length, equals - prefix_length),
                          text.substr(equals + 1));
  }
  FreeEnvironmentStringsW(block);
  for (const auto &[name, value] : wanted)
    SetEnvironmentVariableW(name.c_str(), value.c_str());
}

struct command {
  std::wstring label;
  std::wstring line;
};

// One run; returns false when the command could not be started at all.
bool run_once(const command &what, int round, const wchar_t *report, FILE *out) {
  DeleteFileW(report);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  std::wstring line = what.line;
  unsigned long long before = now_ticks();
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    fwprintf(stderr, L"bench_runner: cannot start %ls: %lu\n", what.line.c_str(), GetLastError());
    return false;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  unsigned long long after = now_ticks();
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  FILETIME created = {}, ended = {}, kernel = {}, user = {};
  GetProcessTimes(process.hProcess, &created, &ended, &kernel, &user);
  PROCESS_MEMORY_COUNTERS memory = {};
  memory.cb = sizeof memory;
  bool have_memory = K32GetProcessMemoryInfo(process.hProcess, &memory, sizeof memory);
  CloseHandle(process.hProcess);

  std::string fields = "label=" + narrow(what.label);
  add(fields, "round", round);
  add(fields, "exit_code", code);
  add(fields, "before_start", before);
  add(fields, "after_wait", after);
  add(fields, "created", ticks(created));
  add(fields, "ended", ticks(ended));
  add(fields, "kernel", ticks(kernel));
  add(fields, "user", ticks(user));
  if (have_memory) {
    add(fields, "peak_working_set", memory.PeakWorkingSetSize);
    add(fields, "peak_pagefile", memory.PeakPagefileUsage);
  }
  add_report(fields, report);
  fprintf(out, "%s\n", fields.c_str());
  fflush(out);
  return true;
}

} // namespace

int wmain(int argc, wchar_t **argv) {
  if (argc < 6 || (argc - 4) % 2 != 0) {
    fwprintf(stderr, L"usage: bench_runner OUT ROUNDS REPORT LABEL COMMAND [LABEL COMMAND ...]\n");
    return 100;
  }
  FILE *out = _wfopen(argv[1], L"ab");
  if (!out) {
    fwprintf(stderr, L"bench_runner: cannot open %ls\n", argv[1]);
    return 101;
  }
  set_requested_variables();
  int rounds = _wtoi(argv[2]);
  const wchar_t *report = argv[3];
  std::vector<command> commands;
  for (int i = 4; i + 1 < argc; i += 2)
    commands.push_back({argv[i], argv[i + 1]});
  for (int round = 0; round < rounds; ++round) {
    for (size_t i = 0; i < commands.size(); ++i) {
      const command &what = commands[round % 2 == 0 ? i : commands.size() - 1 - i];
      if (!run_once(what, round, report, out))
        return 102;
    }
  }
  fclose(out);
  return 0;
}
