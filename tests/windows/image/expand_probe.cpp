// expand_probe.exe OUTPUT SPEC...: expands each path spec and writes the results to OUTPUT as
// UTF-16LE, one per line ("!" alone for a failed expansion). A file rather than standard
// output, so that no console code page stands between the expansion and the test.
#include "paths/path_spec.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t **argv) {
  if (argc < 2) {
    fwprintf(stderr, L"usage: expand_probe OUTPUT SPEC...\n");
    return 100;
  }
  FILE *out = _wfopen(argv[1], L"wb");
  if (out == nullptr)
    return 101;
  static wchar_t expansion[4096];
  for (int i = 2; i < argc; ++i) {
    const wchar_t *line = expand_path_spec(expansion, argv[i], 4096) ? expansion : L"!";
    fwrite(line, sizeof(wchar_t), wcslen(line), out);
    fwrite(L"\n", sizeof(wchar_t), 1, out);
  }
  return fclose(out) == 0 ? 0 : 102;
}
