// peltra-pack: packs an application directory into the launcher, and inspects packed files.
#include "tools/pack/commands.h"
#include "tools/pack/errors.h"
#include "tools/pack/temp_file.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace {

// Messages may span lines (a list of refused names); each line gets the program's name.
void report(const char *message) {
  std::string text = message;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string line =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::fprintf(stderr, "peltra-pack: %s\n", line.c_str());
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
}

} // namespace

int main(int argc, char **argv) {
  using namespace peltra::pack;
  remove_temporaries_on_signals();
  try {
    Invocation invocation = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    int code = run_command(invocation);
    if (std::fflush(stdout) != 0) {
      std::perror("peltra-pack: standard output");
      return 1;
    }
    return code;
  } catch (const UsageError &e) {
    report(e.what());
    std::fputs("Try 'peltra-pack --help'.\n", stderr);
    return 2;
  } catch (const Failure &e) {
    report(e.what());
    return 1;
  } catch (const std::bad_alloc &) {
    report("out of memory");
    return 1;
  }
}
