// Test helper: run_process.exe RESULT_FILE COMMAND_LINE starts COMMAND_LINE with this
// program's standard handles, waits, and writes the child's whole 32-bit exit code in hex to
// RESULT_FILE (Wine's own exit status keeps only its low byte), and on a second line the id
// the process had, in decimal: what a started launcher names its extraction directory after.
// When RUN_PROCESS_PUBLISH_PID names a variable, it is set to this process's id first, so that
// a test can point a variable at a live process that runs another executable. Every variable
// RUN_PROCESS_SET_<NAME> sets <NAME> for the child: Wine does not pass TMP and TEMP on from the
// Unix environment.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

static void set_requested_variables() {
  static const wchar_t prefix[] = L"RUN_PROCESS_SET_";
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

int wmain(int argc, wchar_t **argv) {
  if (argc != 3) {
    fwprintf(stderr, L"usage: run_process RESULT_FILE COMMAND_LINE\n");
    return 100;
  }
  wchar_t publish[256];
  if (GetEnvironmentVariableW(L"RUN_PROCESS_PUBLISH_PID", publish, 256) > 0) {
    wchar_t id[32];
    swprintf(id, 32, L"%lu", GetCurrentProcessId());
    SetEnvironmentVariableW(publish, id);
  }
  set_requested_variables();
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, argv[2], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    fwprintf(stderr, L"run_process: CreateProcessW failed: %lu\n", GetLastError());
    return 101;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process.hProcess, &code))
    return 102;
  FILE *out = _wfopen(argv[1], L"w");
  if (!out)
    return 103;
  fprintf(out, "%08lx\n%lu\n", code, process.dwProcessId);
  fclose(out);
  return 0;
}
