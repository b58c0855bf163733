#pragma once
// The PE image checksum (the one CheckSumMappedFile computes): the file as 16-bit
// little-endian words summed with end-around carry, plus the file length. It is fed the file
// as it is written, in pieces of any length, with the checksum field itself as zeros.
#include <cstddef>
#include <cstdint>

namespace peltra::pack {

class PeChecksum {
public:
  void add(const unsigned char *bytes, size_t count);
  uint32_t value() const;

private:
  uint64_t sum_ = 0;
  uint64_t length_ = 0;
  bool odd_ = false;
  unsigned char low_ = 0;
};

} // namespace peltra::pack
