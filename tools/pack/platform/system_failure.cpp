// fail_system, the same on both sides of the seam.
#include "tools/pack/errors.h"
#include "tools/pack/platform/platform.h"

namespace peltra::pack {

void fail_system(const std::string &what) {
  throw Failure(what + ": " + os::system_error_text());
}

} // namespace peltra::pack
