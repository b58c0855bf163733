// The entry point on Windows: the arguments arrive as UTF-16 and go on as UTF-8.
#include "tools/pack/platform/platform.h"
#include "tools/pack/platform/windows/wide_path.h"

int wmain(int argc, wchar_t **argv) {
  // No "insert a disk" boxes for a drive without media: a failing open is reported instead.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i)
    arguments.push_back(peltra::pack::os::narrow(argv[i]));
  return peltra::pack::run_program(arguments);
}
