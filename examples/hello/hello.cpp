// An example application for the launcher: its main library says hello, shows what it was
// given, reads a data file that travels with it, and ends with the code asked for.
//
//   app.exe [--exit N] [anything else ...]
#include <windows.h>

#include <cwchar>
#include <string>

// Text for whoever started the launcher: UTF-16 on a console, UTF-8 into a file or pipe.
static void say(const std::wstring &text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0, written = 0;
  if (GetConsoleMode(out, &mode)) {
    WriteConsoleW(out, text.data(), (DWORD)text.size(), &written, nullptr);
    return;
  }
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0, nullptr,
                              nullptr);
  std::string bytes(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), bytes.data(), n, nullptr,
                      nullptr);
  WriteFile(out, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
}

static std::wstring variable(const wchar_t *name) {
  wchar_t value[32768];
  DWORD n = GetEnvironmentVariableW(name, value, 32768);
  return n > 0 && n < 32768 ? std::wstring(value, n) : L"(not set)";
}

// The application's files sit beside its main library in the extraction directory.
static std::wstring own_directory() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&own_directory), &self);
  wchar_t path[4096];
  DWORD n = GetModuleFileNameW(self, path, 4096);
  std::wstring text(path, n);
  return text.substr(0, text.rfind(L'\\'));
}

static std::wstring read_greeting() {
  std::wstring path = own_directory() + L"\\data\\greeting.txt";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            0, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return L"(data\\greeting.txt is missing)";
  char bytes[4096];
  DWORD got = 0;
  ReadFile(file, bytes, sizeof bytes, &got, nullptr);
  CloseHandle(file);
  std::wstring text(got, L'\0');
  text.resize(MultiByteToWideChar(CP_UTF8, 0, bytes, (int)got, text.data(), (int)got));
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r'))
    text.pop_back();
  return text;
}

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t **argv) {
  int exit_code = 0;
  say(L"Hello from a packed application!\n");
  say(L"greeting file says: " + read_greeting() + L"\n");
  for (int i = 0; i < argc; ++i) {
    say(L"argv[" + std::to_wstring(i) + L"] = [" + argv[i] + L"]\n");
    if (wcscmp(argv[i], L"--exit") == 0 && i + 1 < argc)
      exit_code = (int)wcstol(argv[i + 1], nullptr, 10);
  }
  say(L"PELTRA_ONEFILE_DIRECTORY = " + variable(L"PELTRA_ONEFILE_DIRECTORY") + L"\n");
  say(L"PELTRA_ORIGINAL_ARGV0 = " + variable(L"PELTRA_ORIGINAL_ARGV0") + L"\n");
  say(L"running from " + own_directory() + L"\n");
  say(L"exiting with " + std::to_wstring(exit_code) + L"\n");
  return exit_code;
}
