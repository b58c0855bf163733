// A main library for end-to-end tests: it reports what the application sees (arguments, the
// launcher's variables, its own path, every file below its directory with size and hash) as
// JSON to the file named by PELTRA_TEST_REPORT, and whether its process has SHELL32 (or Advapi32)
// loaded, then acts on its options:
//   --exit=N        return N (decimal or 0x hex) from run_code
//   --crash         dereference null
//   --hold=NAME,MS  start hold_file.exe from the extraction directory, which keeps NAME open
//                   without delete sharing for MS milliseconds, and do not wait for it
//   --read-only=NAME  give the file NAME of the extraction directory the read-only attribute
//                   (the option may come more than once)
//   --make-tree=N   before the report: make N levels of directories with 40-character names
//                   below its directory, with bottom.txt at the bottom (in the long-path form)
//   --sleep=MS      sleep before returning
//   --wait-for=PATH after that, wait until the file PATH exists (at most 120 s): for a test that
//                   needs the application running until it has looked at something, however
//                   slow the machine
//   --run-launcher  start the launcher's executable (argv[0]) again with --exit=7 and return its
//                   exit code
//   --say=TEXT      write TEXT and a line break to standard output (UTF-16 to a console)
//   --console-events=exit:N | ignore
//                   on Ctrl+C, Ctrl+Break or close: end with exit code N, or carry on; then
//                   wait up to 60 s for one
//   --run-launcher-marked=TEXT  the same with PELTRA_ONEFILE_PARENT set to TEXT, in which each
//                   '#' stands for the variable's present value (the parent's id)
//   --run-packed=NAME  start NAME in PELTRA_ONEFILE_DIRECTORY (the packed .exe's folder) with
//                   --exit=7, its report going to the report file's name with ".nested" added,
//                   and return its exit code
// Built with REPORTER_PROGRAM it is a program instead (reporter_program.exe, and
// reporter_window.exe of the window subsystem), whose wmain does the same: the program form's
// application. The files reported are those below the extraction directory the launcher names,
// wherever the program lies in it.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>

static std::string json_string(const std::wstring &text) {
  std::string out = "\"";
  for (wchar_t c : text) {
    if (c == L'"' || c == L'\\') {
      out += '\\';
      out += (char)c;
    } else if (c < 0x20 || c >= 0x7f) {
      char buffer[8];
      snprintf(buffer, sizeof buffer, "\\u%04x", (unsigned)c);
      out += buffer;
    } else {
      out += (char)c;
    }
  }
  return out + "\"";
}

static std::string json_variable(const wchar_t *name) {
  static wchar_t value[32768];
  DWORD n = GetEnvironmentVariableW(name, value, 32768);
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND)
    return "null";
  return json_string(std::wstring(value, n));
}

static uint64_t fnv1a(HANDLE file, uint64_t *size) {
  uint64_t hash = 1469598103934665603ull;
  static unsigned char buffer[65536];
  DWORD got = 0;
  *size = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    for (DWORD i = 0; i < got; ++i)
      hash = (hash ^ buffer[i]) * 1099511628211ull;
    *size += got;
  }
  return hash;
}

static void list_files(const std::wstring &root, const std::wstring &relative, std::string &out) {
  WIN32_FIND_DATAW found;
  std::wstring pattern = root + (relative.empty() ? L"" : L"\\" + relative) + L"\\*";
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE)
    return;
  do {
    std::wstring name = found.cFileName;
    if (name == L"." || name == L"..")
      continue;
    std::wstring child = relative.empty() ? name : relative + L"\\" + name;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      list_files(root, child, out);
      continue;
    }
    HANDLE file = CreateFileW((root + L"\\" + child).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    uint64_t size = 0, hash = 0;
    if (file != INVALID_HANDLE_VALUE) {
      hash = fnv1a(file, &size);
      CloseHandle(file);
    }
    char numbers[64];
    snprintf(numbers, sizeof numbers, "[%llu, \"%016llx\"]", (unsigned long long)size,
             (unsigned long long)hash);
    if (out.back() != '{')
      out += ", ";
    out += json_string(child) + ": " + numbers;
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

static std::wstring own_path() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&own_path), &self);
  wchar_t path[4096];
  DWORD n = GetModuleFileNameW(self, path, 4096);
  return std::wstring(path, n);
}

// What the process runs with (for the manifest and the elevated start): its ANSI code page and
// the extraction directory's DACL as the system reads it back. Advapi32 is loaded only here, so
// that other reports start no faster or slower.
static std::string process_report(const std::wstring &directory) {
  typedef BOOL(WINAPI * security_query)(LPCWSTR, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR, DWORD,
                                        LPDWORD);
  typedef BOOL(WINAPI * to_text)(PSECURITY_DESCRIPTOR, DWORD, SECURITY_INFORMATION, LPWSTR *,
                                 PULONG);
  HMODULE advapi32 = LoadLibraryW(L"advapi32.dll");
  auto read = reinterpret_cast<security_query>(
      reinterpret_cast<void *>(GetProcAddress(advapi32, "GetFileSecurityW")));
  auto text = reinterpret_cast<to_text>(reinterpret_cast<void *>(
      GetProcAddress(advapi32, "ConvertSecurityDescriptorToStringSecurityDescriptorW")));
  std::string out = ", \"code_page\": " + std::to_string(GetACP());
  static unsigned char descriptor[8192];
  DWORD needed = 0;
  wchar_t *sddl = nullptr;
  if (read && text &&
      read(directory.c_str(), DACL_SECURITY_INFORMATION, descriptor, sizeof descriptor, &needed) &&
      text(descriptor, 1, DACL_SECURITY_INFORMATION, &sddl, nullptr)) {
    out += ", \"security\": " + json_string(sddl);
    LocalFree(sddl);
  }
  return out;
}

static void write_report(int argc, wchar_t **argv) {
  wchar_t report_path[4096];
  if (GetEnvironmentVariableW(L"PELTRA_TEST_REPORT", report_path, 4096) == 0)
    return;
  std::string out = "{\"argv\": [";
  for (int i = 0; i < argc; ++i)
    out += (i ? ", " : "") + json_string(argv[i]);
  out += "], \"env\": {";
  const wchar_t *names[] = {L"PELTRA_ONEFILE_PARENT", L"PELTRA_ONEFILE_START",
                            L"PELTRA_ONEFILE_DIRECTORY", L"PELTRA_ORIGINAL_ARGV0",
                            L"PELTRA_ONEFILE_EXTRACTION_DIRECTORY"};
  for (int i = 0; i < 5; ++i)
    out += (i ? ", " : "") + json_string(names[i]) + ": " + json_variable(names[i]);
  std::wstring path = own_path();
  std::wstring directory = path.substr(0, path.rfind(L'\\'));
  wchar_t extracted[4096];
  DWORD extracted_length =
      GetEnvironmentVariableW(L"PELTRA_ONEFILE_EXTRACTION_DIRECTORY", extracted, 4096);
  if (extracted_length > 0 && extracted_length < 4096)
    directory = std::wstring(extracted, extracted_length);
  wchar_t long_directory[4096];
  DWORD long_length = 0;
  if (GetEnvironmentVariableW(L"PELTRA_ONEFILE_DIRECTORY", long_directory, 4096) > 0)
    long_length = GetLongPathNameW(long_directory, long_directory, 4096);
  out += "}, \"directory_long\": " + json_string(std::wstring(long_directory, long_length));
  // The short form the system gives for that directory, to compare the variable with as it
  // stands.
  wchar_t short_directory[4096];
  DWORD short_length =
      long_length > 0 ? GetShortPathNameW(long_directory, short_directory, 4096) : 0;
  out += ", \"directory_short\": " + json_string(std::wstring(short_directory, short_length));
  // Whether the launcher's process has SHELL32 loaded by now (it loads it only when a start
  // needs one of its functions; this library does not import it).
  out += std::string(", \"shell32\": ") +
         (GetModuleHandleW(L"shell32.dll") != nullptr ? "true" : "false");
  // And Advapi32, which the launcher never needs: what it asks of the token and of descriptors
  // goes to ntdll.
  out += std::string(", \"advapi32\": ") +
         (GetModuleHandleW(L"advapi32.dll") != nullptr ? "true" : "false");
  wchar_t current[4096];
  DWORD current_length = GetCurrentDirectoryW(4096, current);
  out += ", \"cwd\": " +
         json_string(std::wstring(current, current_length < 4096 ? current_length : 0));
  if (GetEnvironmentVariableW(L"PELTRA_TEST_REPORT_PROCESS", nullptr, 0) > 0)
    out += process_report(directory);
  out += ", \"library\": " + json_string(path) +
         ", \"pid\": " + std::to_string(GetCurrentProcessId()) + ", \"files\": {";
  list_files(directory, L"", out);
  out += "}}\n";
  // Written beside its place and renamed into it, so that a test that waits for the report to
  // appear never reads it half written.
  std::wstring writing = std::wstring(report_path) + L".writing";
  HANDLE file = CreateFileW(writing.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, out.data(), (DWORD)out.size(), &written, nullptr);
  CloseHandle(file);
  MoveFileExW(writing.c_str(), report_path, MOVEFILE_REPLACE_EXISTING);
}

static std::wstring option_value(int argc, wchar_t **argv, const wchar_t *name) {
  size_t n = wcslen(name);
  for (int i = 1; i < argc; ++i)
    if (wcsncmp(argv[i], name, n) == 0)
      return argv[i] + n;
  return L"\x1";
}

static bool has_option(int argc, wchar_t **argv, const wchar_t *name) {
  for (int i = 1; i < argc; ++i)
    if (wcscmp(argv[i], name) == 0)
      return true;
  return false;
}

static void hold_file(const std::wstring &spec) {
  std::wstring path = own_path();
  std::wstring directory = path.substr(0, path.rfind(L'\\'));
  size_t comma = spec.find(L',');
  // An event name of this process's own, so that tests running side by side never share one.
  std::wstring event = L"peltra_test_hold_ready_" + std::to_wstring(GetCurrentProcessId());
  std::wstring command = L"\"" + directory + L"\\hold_file.exe\" \"" + directory + L"\\" +
                         spec.substr(0, comma) + L"\" " + spec.substr(comma + 1) + L" " + event;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, event.c_str());
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                     &startup, &process)) {
    WaitForSingleObject(ready, 10000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(ready);
}

static std::wstring own_directory() {
  std::wstring path = own_path();
  return path.substr(0, path.rfind(L'\\'));
}

static void make_tree(unsigned levels) {
  std::wstring path = L"\\\\?\\" + own_directory();
  for (unsigned level = 0; level < levels; ++level) {
    path += L"\\" + std::wstring(38, static_cast<wchar_t>(L'a' + level % 26)) +
            std::to_wstring(level % 100 / 10) + std::to_wstring(level % 10);
    CreateDirectoryW(path.c_str(), nullptr);
  }
  HANDLE file = CreateFileW((path + L"\\bottom.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, 0, nullptr);
  CloseHandle(file);
}

static void say(const std::wstring &text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0, written = 0;
  std::wstring line = text + L"\r\n";
  if (GetConsoleMode(out, &mode)) {
    WriteConsoleW(out, line.data(), (DWORD)line.size(), &written, nullptr);
    return;
  }
  int n =
      WideCharToMultiByte(CP_UTF8, 0, line.data(), (int)line.size(), nullptr, 0, nullptr, nullptr);
  std::string bytes(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.data(), (int)line.size(), bytes.data(), n, nullptr, nullptr);
  WriteFile(out, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
}

static int console_event_exit_code = -1;

static BOOL WINAPI on_console_event(DWORD) {
  if (console_event_exit_code >= 0)
    ExitProcess((UINT)console_event_exit_code);
  return TRUE;
}

static int wait_for_console_event(const std::wstring &what) {
  if (what.compare(0, 5, L"exit:") == 0)
    console_event_exit_code = (int)wcstoul(what.c_str() + 5, nullptr, 10);
  SetConsoleCtrlHandler(on_console_event, TRUE);
  Sleep(60000);
  return 0;
}

static void mark_parent(const std::wstring &text) {
  wchar_t parent[64];
  DWORD length = GetEnvironmentVariableW(L"PELTRA_ONEFILE_PARENT", parent, 64);
  std::wstring value;
  for (wchar_t c : text)
    value += c == L'#' ? std::wstring(parent, length) : std::wstring(1, c);
  SetEnvironmentVariableW(L"PELTRA_ONEFILE_PARENT", value.c_str());
}

static int run_launcher_again(const std::wstring &launcher) {
  std::wstring command = L"\"" + launcher + L"\" --exit=7";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process))
    return 99;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 98;
  GetExitCodeProcess(process.hProcess, &code);
  return (int)code;
}

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t **argv) {
  // Made before the report, so that the report lists it.
  std::wstring levels = option_value(argc, argv, L"--make-tree=");
  if (levels != L"\x1")
    make_tree(wcstoul(levels.c_str(), nullptr, 10));
  write_report(argc, argv);
  if (has_option(argc, argv, L"--crash"))
    *(volatile int *)nullptr = 1;
  std::wstring hold = option_value(argc, argv, L"--hold=");
  if (hold != L"\x1")
    hold_file(hold);
  for (int i = 1; i < argc; ++i)
    if (wcsncmp(argv[i], L"--read-only=", 12) == 0)
      SetFileAttributesW((own_directory() + L"\\" + (argv[i] + 12)).c_str(),
                         FILE_ATTRIBUTE_READONLY);
  std::wstring sleep = option_value(argc, argv, L"--sleep=");
  if (sleep != L"\x1")
    Sleep(wcstoul(sleep.c_str(), nullptr, 10));
  std::wstring awaited = option_value(argc, argv, L"--wait-for=");
  for (int waited = 0; awaited != L"\x1" && waited < 120000; waited += 20) {
    if (GetFileAttributesW(awaited.c_str()) != INVALID_FILE_ATTRIBUTES)
      break;
    Sleep(20);
  }
  if (has_option(argc, argv, L"--run-launcher"))
    return run_launcher_again(argv[0]);
  std::wstring said = option_value(argc, argv, L"--say=");
  if (said != L"\x1")
    say(said);
  std::wstring events = option_value(argc, argv, L"--console-events=");
  if (events != L"\x1")
    return wait_for_console_event(events);
  std::wstring marked = option_value(argc, argv, L"--run-launcher-marked=");
  if (marked != L"\x1") {
    mark_parent(marked);
    return run_launcher_again(argv[0]);
  }
  std::wstring packed = option_value(argc, argv, L"--run-packed=");
  if (packed != L"\x1") {
    wchar_t folder[4096], report[4096];
    DWORD length = GetEnvironmentVariableW(L"PELTRA_ONEFILE_DIRECTORY", folder, 4096);
    DWORD report_length = GetEnvironmentVariableW(L"PELTRA_TEST_REPORT", report, 4096);
    SetEnvironmentVariableW(L"PELTRA_TEST_REPORT",
                            (std::wstring(report, report_length) + L".nested").c_str());
    return run_launcher_again(std::wstring(folder, length) + L"\\" + packed);
  }
  std::wstring code = option_value(argc, argv, L"--exit=");
  return code == L"\x1" ? 0 : (int)wcstoul(code.c_str(), nullptr, 0);
}

#ifdef REPORTER_PROGRAM
int wmain(int argc, wchar_t **argv) {
  return run_code(argc, argv);
}
#endif
