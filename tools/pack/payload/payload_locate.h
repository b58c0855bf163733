#pragma once
// list, verify and extract take either a launcher executable that carries a payload or a raw
// payload file; this finds the payload's bytes in either.
#include "tools/pack/payload/payload_reader.h"
#include "tools/pack/platform/platform.h"

#include <string>

namespace peltra::pack {

struct PayloadFile {
  os::File file;
  uint64_t offset = 0;
  uint64_t size = 0;
  std::string name;
  bool in_image = false; // a launcher's resource, not a raw payload file

  PayloadRange range() const { return {&file, offset, size, name}; }
};

PayloadFile open_payload_file(const std::string &path);

} // namespace peltra::pack
