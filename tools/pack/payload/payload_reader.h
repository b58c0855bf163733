#pragma once
// Decodes a payload front to back and checks everything the launcher relies on: the header,
// one complete zstd frame it can decode (window, no dictionary, checksum when present), an
// entry list that ends with its end marker and nothing after it, and the trailer.
#include "tools/pack/platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace peltra::pack {

// Receives the entries as they are decoded; data arrives in pieces.
class EntrySink {
public:
  virtual ~EntrySink() = default;
  virtual void begin(const std::u16string &name, uint64_t size) = 0;
  virtual void data(const unsigned char *bytes, size_t count) = 0;
  virtual void end() = 0;
};

// Where a payload lies: a whole raw payload file or a launcher's resource.
struct PayloadRange {
  const os::File *file;
  uint64_t offset;
  uint64_t size;
  std::string name; // for messages
};

struct PayloadReport {
  uint64_t entries = 0;
  uint64_t content_bytes = 0;
  uint64_t payload_bytes = 0;
  uint64_t window_bytes = 0;
  bool checksum = false;     // the frame carries a content checksum, and it matched
  std::string trailer_fault; // empty when the trailer is the one the packer writes
};

// Throws a Failure with the precise reason for the first fault in the header, the frame or
// the entry list; the trailer is only reported, since the launcher never reads it.
PayloadReport read_payload(const PayloadRange &range, EntrySink &sink);

} // namespace peltra::pack
