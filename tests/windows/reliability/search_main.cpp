// A main library that loads libraries the way applications do, to show what the launcher's
// search set-up gives them. Each option loads one library and writes one UTF-16 line to
// PELTRA_TEST_REPORT: the path of what was loaded, or "none <error code>".
//   --default-dirs=NAME   LoadLibraryExW(NAME, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS)
//   --plain=NAME          LoadLibraryW(NAME)
//   --in-package=NAME     LoadLibraryExW(<extraction directory>\NAME,
//                         LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS |
//                         LOAD_LIBRARY_SEARCH_SYSTEM32), as the guide recommends
#include "load_log.h"

#include <cwchar>
#include <string>

static std::wstring module_path(HMODULE module) {
  wchar_t path[4096];
  DWORD length = GetModuleFileNameW(module, path, 4096);
  return std::wstring(path, length);
}

static std::wstring package_directory() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&package_directory), &self);
  std::wstring path = module_path(self);
  return path.substr(0, path.rfind(L'\\'));
}

static std::wstring load(const wchar_t *argument) {
  static const struct {
    const wchar_t *option;
    bool in_package;
    DWORD flags; // 0: plain LoadLibraryW
  } options[] = {
      {L"--default-dirs=", false, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS},
      {L"--plain=", false, 0},
      {L"--in-package=", true,
       LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS |
           LOAD_LIBRARY_SEARCH_SYSTEM32},
  };
  for (const auto &option : options) {
    size_t length = wcslen(option.option);
    if (wcsncmp(argument, option.option, length) != 0)
      continue;
    std::wstring name = argument + length;
    if (option.in_package)
      name = package_directory() + L"\\" + name;
    HMODULE module = option.flags != 0 ? LoadLibraryExW(name.c_str(), nullptr, option.flags)
                                       : LoadLibraryW(name.c_str());
    if (module == nullptr)
      return L"none " + std::to_wstring(GetLastError());
    return module_path(module);
  }
  return L"unknown option";
}

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t **argv) {
  wchar_t report[4096];
  if (GetEnvironmentVariableW(L"PELTRA_TEST_REPORT", report, 4096) == 0)
    return 1;
  std::wstring text;
  for (int i = 1; i < argc; ++i)
    text += load(argv[i]) + L"\n";
  HANDLE file = CreateFileW(report, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written,
            nullptr);
  CloseHandle(file);
  return 0;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void *) {
  if (reason == DLL_PROCESS_ATTACH)
    log_module_load(reinterpret_cast<const void *>(&run_code));
  return TRUE;
}
