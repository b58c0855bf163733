#pragma once
// The commands, each returning its exit code; failures throw (see errors.h).
#include "tools/pack/cli/cli.h"

namespace peltra::pack {

int run_command(const Invocation &invocation);

} // namespace peltra::pack
