#pragma once
// Writes a payload's entries below a directory. The payload may be hostile: every name must
// meet the packer's own rules, and nothing is written outside the directory or through a
// link (each component is opened without following links, relative to the one before).
#include "tools/pack/payload/payload_reader.h"

#include <string>

namespace peltra::pack {

struct ExtractTotals {
  uint64_t files;
  uint64_t bytes;
};

ExtractTotals extract_payload(const PayloadRange &range, const std::string &dir);

} // namespace peltra::pack
