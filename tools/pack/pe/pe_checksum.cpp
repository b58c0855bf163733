#include "tools/pack/pe/pe_checksum.h"

namespace peltra::pack {

namespace {

uint64_t fold(uint64_t sum) {
  while (sum >> 16)
    sum = (sum & 0xFFFF) + (sum >> 16);
  return sum;
}

} // namespace

void PeChecksum::add(const unsigned char *bytes, size_t count) {
  length_ += count;
  size_t i = 0;
  if (odd_ && count > 0) {
    sum_ += low_ | (bytes[0] << 8);
    odd_ = false;
    i = 1;
  }
  for (; i + 1 < count; i += 2)
    sum_ += bytes[i] | (bytes[i + 1] << 8);
  if (i < count) {
    low_ = bytes[i];
    odd_ = true;
  }
  // Folding now and then keeps the sum far from overflow whatever the file's size.
  sum_ = fold(sum_);
}

uint32_t PeChecksum::value() const {
  uint64_t sum = sum_ + (odd_ ? low_ : 0);
  return static_cast<uint32_t>(fold(sum) + length_);
}

} // namespace peltra::pack
