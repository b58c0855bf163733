// The main library of examples/cmake-app: prints the message that travels in data/, and ends
// with the exit code given as its first argument (0 without one).
#include <windows.h>

#include <cwchar>
#include <string>

static void say(const std::wstring &text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  // The first call only measures: with no output buffer it returns the number of UTF-8 bytes
  // needed, without a terminator because the length is given.
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string bytes(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n,
                      nullptr, nullptr);
  WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// The packaged files lie beside the main library.
static std::wstring message() {
  HMODULE self = nullptr;
  // Looking the module up by an address inside this code finds this library, where a null module
  // would give the executable's path. The reference count stays unchanged, so there is nothing to
  // release.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&message), &self);
  wchar_t path[4096];
  DWORD length = GetModuleFileNameW(self, path, 4096);
  std::wstring file = std::wstring(path, length);
  file = file.substr(0, file.rfind(L'\\')) + L"\\message.txt";
  HANDLE opened =
      CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (opened == INVALID_HANDLE_VALUE)
    return L"(message.txt is missing)";
  char bytes[1024];
  DWORD got = 0;
  ReadFile(opened, bytes, sizeof bytes, &got, nullptr);
  CloseHandle(opened);
  // One unit per byte read is always enough, since UTF-8 never needs fewer bytes than UTF-16 needs
  // units. The resize then trims the surplus: the two bytes of "é" become one unit.
  std::wstring text(got, L'\0');
  text.resize(static_cast<size_t>(
      MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(got), text.data(), got)));
  return text;
}

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t **argv) {
  say(L"cmake-app says: " + message());
  // Text that is not a number gives 0, as wcstol does.
  return argc > 1 ? static_cast<int>(wcstol(argv[1], nullptr, 10)) : 0;
}
