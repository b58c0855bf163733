#pragma once
// list, verify and extract take either a launcher executable that carries a payload or a raw
// payload file; this finds the payload's bytes in either.
#include "tools/pack/file_io.h"
#include "tools/pack/payload_reader.h"

#include <string>

namespace peltra::pack {

struct PayloadFile {
  Fd fd;
  PayloadRange range;
};

PayloadFile open_payload_file(const std::string &path);

} // namespace peltra::pack
