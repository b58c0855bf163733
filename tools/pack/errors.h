#pragma once
// The two ways a command can fail: bad input or a failing system (exit code 1), or a command
// line that does not make sense (exit code 2). Both carry the whole message for the user.
#include <stdexcept>
#include <string>

namespace peltra::pack {

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

} // namespace peltra::pack
