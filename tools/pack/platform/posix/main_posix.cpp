// The entry point on POSIX systems: the arguments are UTF-8 (or bytes) already.
#include "tools/pack/platform/platform.h"
#include "tools/pack/platform/posix/posix.h"

int main(int argc, char **argv) {
  peltra::pack::os::remove_temporaries_on_signals();
  return peltra::pack::run_program(std::vector<std::string>(argv + 1, argv + argc));
}
