// Test helper: reports the argument vector that msvcrt.dll's own start-up code splits from this
// process's command line. It writes each argument's UTF-16 units and a zero unit to standard
// output, with no translation, and exits with the argument count.
#include <windows.h>

extern "C" int __wgetmainargs(int *argc, wchar_t ***argv, wchar_t ***envp, int expand_wildcards,
                              void *startup_info);

int main() {
  int argc = 0, startup_info = 0;
  wchar_t **argv = nullptr, **envp = nullptr;
  if (__wgetmainargs(&argc, &argv, &envp, 0, &startup_info) != 0)
    return -1;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  for (int i = 0; i < argc; ++i) {
    DWORD bytes = static_cast<DWORD>((lstrlenW(argv[i]) + 1) * sizeof(wchar_t)), written = 0;
    if (!WriteFile(out, argv[i], bytes, &written, nullptr) || written != bytes)
      return -1;
  }
  return argc;
}
