// peltra-pack: packs an application directory into the launcher, and inspects packed files.
#include "tools/pack/cli/commands.h"
#include "tools/pack/cli/output.h"
#include "tools/pack/errors.h"
#include "tools/pack/platform/platform.h"

#include <new>

namespace peltra::pack {

// Returns the command's own code on success, 2 for a bad command line and 1 for a Failure or
// exhausted memory; any other exception reaches the caller.
int run_program(const std::vector<std::string> &arguments) {
  try {
    int code = run_command(parse_command_line(arguments));
    // Output that cannot be written turns even a successful command into exit code 1.
    if (!flush_output()) {
      tell("standard output: " + os::system_error_text());
      return 1;
    }
    return code;
  } catch (const UsageError &e) {
    flush_output();
    tell(e.what());
    show("Try 'peltra-pack --help'.\n");
    return 2;
  } catch (const Failure &e) {
    flush_output();
    tell(e.what());
    return 1;
  } catch (const std::bad_alloc &) {
    flush_output();
    tell("out of memory");
    return 1;
  }
}

} // namespace peltra::pack
